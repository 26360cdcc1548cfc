// The runtime library as a door author and a caller meet it: doors run
// through lib/qova.js over a socket pair, driven by scripted caller bytes.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>


#include "door_caller.h"

namespace {

// One door run with a caller on a socket pair.
struct DoorRun : CallerSession {
    // The constructor fills this directory with the library, door.js and DOOR32.SYS. A test may
    // add or replace files in it until start().
    TempInstall inst;

    // The CallerSession base is built before this body runs, so the socket pair already exists
    // when write_dropfile puts its descriptor into DOOR32.SYS.
    explicit DoorRun(const std::string& door) {
        install_real_library(inst);
        inst.write_file("door.js", door);
        write_dropfile(inst);
    }

    // Hides the base start(), so a test passes arguments only. The first is the script and the
    // rest reach the door as `args`.
    void start(std::vector<std::string> args = {"door.js"}) { CallerSession::start(inst, std::move(args)); }
};

}  // namespace

// Twelve getkey() calls meet exactly twelve keys, so a sequence that was broken up or swallowed
// would shift the list or leave the door waiting for input.
TEST(DoorApi, KeyNames) {
    DoorRun d("var k = []; for (var i = 0; i < 12; i++) k.push(getkey());\n"
              "send('KEYS:' + k.join(',') + '.');");
    d.start();
    d.type("a\x1b[A\x1bOP\x1b[3~\r\x7f\x1b[15~\x1b[1;5C\x1b[6~\t");
    d.type("\x1b[");
    // Short enough that the door must still be holding the unfinished sequence when its last byte
    // comes.
    usleep(5000);
    d.type("B");  // a sequence split across two packets
    // Sets the Escape apart from the keys before it. Nothing follows it either, so the door has to
    // settle on ESC without seeing another byte.
    usleep(300000);
    d.type("\x1b");  // a lone Escape key
    // The parameters in \x1b[1;5C are dropped, so it counts as a plain RIGHT.
    EXPECT_TRUE(d.wait_for("KEYS:a,UP,F1,DELETE,ENTER,BACKSPACE,F5,RIGHT,PGDN,TAB,DOWN,ESC.")) << d.wire;
    EXPECT_EQ(0, d.finish().exit_code);
}

TEST(DoorApi, GetkeyTimesOut) {
    // The 150 leaves slack below the 200 asked for, so a coarse clock does not fail the test,
    // while a getkey that returned at once still would.
    DoorRun d("var t = ticks(); var k = getkey(200); send('GOT:' + k + ':' + (ticks() - t >= 150) + '.');");
    d.start();
    EXPECT_TRUE(d.wait_for("GOT:null:true."));
    EXPECT_EQ(0, d.finish().exit_code);
}

TEST(DoorApi, LineEditor) {
    DoorRun d("var s = input({max: 5}); var p = input({mask: '*'}); var v = input({value: 'ab'});\n"
              "send('GOT[' + s + '][' + p + '][' + v + ']');");
    d.start();
    // With max 5 the f and g are refused without an echo. Two backspaces then take away e and d,
    // and xy makes abcxy.
    d.type("abcdefg\x7f\x7fxy\r");
    d.type("pw\r");
    // The field starts as "ab". \b deletes as \x7f does above, so b goes, c is added and the
    // result is "ac".
    d.type("\bc\r");
    EXPECT_TRUE(d.wait_for("abcde\b \b\b \bxy\r\n"));  // echo, the limit, backspace
    EXPECT_TRUE(d.wait_for("**\r\n"));                  // masked
    EXPECT_TRUE(d.wait_for("ab\b \bc\r\n"));
    EXPECT_TRUE(d.wait_for("GOT[abcxy][pw][ac]")) << d.wire;
    EXPECT_EQ(0, d.finish().exit_code);
}

TEST(DoorApi, YesNoAndPause) {
    DoorRun d("var a = yesno('Q1?'); var b = yesno('Q2?', false); var c = yesno('Q3?');\n"
              "pause(); send('GOT:' + a + b + c);");
    d.start();
    // x is no answer and is skipped, Enter takes the default yes of Q1, n and y answer Q2 and Q3,
    // and the space ends the pause. Had x counted as an answer, Enter would have gone to Q2 and n
    // to Q3.
    d.type("x\rny ");
    EXPECT_TRUE(d.wait_for("GOT:truefalsetrue")) << d.wire;
    EXPECT_EQ(0, d.finish().exit_code);
}

TEST(DoorApi, PipeCodesAndAnsi) {
    // |14 and |07 set the foreground, and |17 sets only the background, so the 37 before it stays
    // and gives 37;44. |00 then changes only the foreground, to 30;44. |99 is no colour code and
    // is sent as text. gotoxy takes the column first but ANSI the row, so (3, 4) becomes [4;3H.
    const char* door = "write('|14hi|07 |17x|00'); writeln('|99'); cls(); gotoxy(3, 4); color('lightred', 'blue');";
    {
        DoorRun d(door);
        d.start();
        EXPECT_EQ(0, d.finish().exit_code);
        EXPECT_NE(std::string::npos, d.wire.find("\x1b[0;1;33;40mhi\x1b[0;37;40m \x1b[0;37;44mx\x1b[0;30;44m|99\r\n"
                                                 "\x1b[2J\x1b[H\x1b[4;3H\x1b[0;1;31;44m"))
            << d.wire;
    }
    {
        DoorRun d(door);
        // emulation line 0: a caller without ANSI gets no escape sequences
        std::string drop = door32_for_socket(d.caller.theirs);
        // The dropfile ends with the emulation line and then the node number 3. Searching from the
        // end keeps an earlier 1 or 3 from being changed instead.
        drop.replace(drop.rfind("1\r\n3\r\n"), 6, "0\r\n3\r\n");
        d.inst.write_file("DOOR32.SYS", drop);
        d.start();
        EXPECT_EQ(0, d.finish().exit_code);
        // The whole wire is compared: the colours and gotoxy leave nothing behind, and cls()
        // becomes a single form feed.
        EXPECT_EQ("hi x|99\r\n\x0c", d.wire);
    }
}

TEST(DoorApi, Utf8SourceReachesTheCallerAsCp437) {
    // Three routes to the caller: literals in the source and characters made at run time are both
    // mapped to CP437, with '?' for the euro sign, which CP437 lacks, while bytes from readText
    // pass through unmapped.
    DoorRun d("\xEF\xBB\xBF// door saved as UTF-8 with a mark\n"
              "send('\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97 \xC3\xA9 \xE2\x96\x91');\n"
              "send('|' + String.fromCharCode(0x2554) + '\\u20ac' + readText('art.bin') + '|');");
    d.inst.write_file("art.bin", "\xB0\xDB\xFF");
    d.start();
    EXPECT_EQ(0, d.finish().exit_code);
    EXPECT_EQ("\xC9\xCD\xBB \x82 \xB0|\xC9?\xB0\xDB\xFF\xFF|", d.wire);  // 0xFF doubled for telnet
}

TEST(DoorApi, Cp437SourceIsTakenByteForByte) {
    // 0xC9 would open a two-byte UTF-8 sequence, but 0xCD cannot continue one. The source is
    // therefore not valid UTF-8 and its bytes stand for themselves.
    DoorRun d("send('\xC9\xCD\xBB\x82');");
    d.start();
    EXPECT_EQ(0, d.finish().exit_code);
    EXPECT_EQ("\xC9\xCD\xBB\x82", d.wire);
}

TEST(DoorApi, ExitCodesAndExitHandlers) {
    // exit() does not return to the script, yet the handler registered before it still runs and
    // can write files.
    DoorRun d("atexit(function () { appendLine('tidy.txt', 'tidied'); }); exit(7); send('not reached');");
    d.start();
    EXPECT_EQ(7, d.finish().exit_code);
    EXPECT_EQ("tidied\n", d.inst.read_file("tidy.txt"));
    EXPECT_EQ(std::string::npos, d.wire.find("not reached"));
}

TEST(DoorApi, UncaughtErrorIsLoggedShownAndExplained) {
    DoorRun d("write('start');\nfunction boom() { return null.x; }\nboom();");
    d.start();
    RunResult r = d.finish();
    EXPECT_EQ(2, r.exit_code);
    std::string log = d.inst.log();
    EXPECT_EQ(0u, log.find("Door error in door.js: TypeError")) << log;
    EXPECT_NE(std::string::npos, log.find("door.js:2")) << log;
    EXPECT_NE(std::string::npos, r.out.find("TypeError")) << r.out;  // the sysop's screen
    // on a fresh line, colours reset
    EXPECT_NE(std::string::npos, d.wire.find("start\r\n\x1b[0mSorry, this door has run into a problem and must close."))
        << d.wire;
    EXPECT_EQ(std::string::npos, d.wire.find("TypeError"));  // the caller never sees the details
}

TEST(DoorApi, SyntaxErrorInDoor) {
    DoorRun d("var = 1;");
    d.start();
    // A door that does not parse ends with the same code 2 as one that throws.
    EXPECT_EQ(2, d.finish().exit_code);
    EXPECT_EQ(0u, d.inst.log().find("Door error in door.js: SyntaxError")) << d.inst.log();
}

TEST(DoorApi, CaughtEndStillEnds) {
    // Both catch blocks swallow the end of the door, so each later library call has to raise it
    // again. The writeln stands outside any try and is where the script finally stops, still with
    // the 4 given to exit().
    DoorRun d("try { exit(4); } catch (e) {}\ntry { getkey(); } catch (e) {}\nwriteln('carried on');");
    d.start();
    EXPECT_EQ(4, d.finish().exit_code);
    EXPECT_EQ(std::string::npos, d.wire.find("carried on"));
}

TEST(DoorApi, CarrierLossEndsTheDoorQuietly) {
    DoorRun d("writeln('ready'); for (;;) getkey();");
    d.start();
    ASSERT_TRUE(d.wait_for("ready"));
    ::close(d.caller.mine);
    // wait_for and finish() take a negative descriptor to mean that there is no caller left to
    // read from.
    d.caller.mine = -1;
    RunResult r = d.proc.finish();
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(4, r.exit_code);
    // Comparing the whole log also proves that the lost carrier was not reported as a door error.
    EXPECT_EQ("Caller dropped carrier in door.js\n", d.inst.log());
}

TEST(DoorApi, IdleTimeoutWarnsThenHangsUp) {
    DoorRun d("setIdleTimeout(2); writeln('ready'); getkey(); writeln('not reached');");
    d.start();
    // Each wait searches only behind the previous match, so this pair also checks that the warning
    // comes before the goodbye.
    EXPECT_TRUE(d.wait_for("Are you still there?"));
    EXPECT_TRUE(d.wait_for("You have been idle too long. Goodbye!"));
    EXPECT_EQ(6, d.finish().exit_code);
    EXPECT_EQ(std::string::npos, d.wire.find("not reached"));
    EXPECT_EQ("Idle time-out in door.js\n", d.inst.log());
}

TEST(DoorApi, KeysResetTheIdleClock) {
    // Five keys 0.3 s apart take about 1.5 s, longer than the limit of 1 s. The door reaches q
    // only if each key starts the idle time afresh.
    DoorRun d("setIdleTimeout(1); var n = 0; while (getkey() !== 'q') n++; send('N=' + n);");
    d.start();
    for (int i = 0; i < 5; ++i) {
        d.type("x");
        usleep(300000);
    }
    d.type("q");
    EXPECT_TRUE(d.wait_for("N=5"));
    EXPECT_EQ(0, d.finish().exit_code);
}

// There is no socket here: DOOR.SYS describes a local caller, so what the door writes is read from
// the program's own output.
TEST(DoorApi, TimeLimitFromTheDropfile) {
    // DOOR.SYS counts the time left in seconds, which lets a test run out of it.
    TempInstall inst;
    install_real_library(inst);
    inst.write_file("door.js", "writeln('left ' + timeLeft()); for (;;) getkey();");
    std::string drop;
    for (int line = 1; line <= 52; ++line) drop += (line == 18 ? "2" : line == 10 ? "Local Caller" : "") + std::string("\r\n");
    inst.write_file("DOOR.SYS", drop);
    RunResult r = inst.run({"door.js"});
    EXPECT_EQ(7, r.exit_code);
    // Whole seconds, rounded down: the door's own start may already have used a millisecond.
    EXPECT_TRUE(r.out.find("left 2") != std::string::npos || r.out.find("left 1") != std::string::npos) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("Your time for this call is up.")) << r.out;
    EXPECT_EQ("Time limit reached in door.js\n", inst.log());
}

// A debugging line: the sysop's screen on a line of its own, and QOVA.LOG
// after the door's name; the caller sees none of it.
TEST(DoorApi, ConsoleLogReachesTheSysopAndTheLogNeverTheCaller) {
    // write() leaves the line open so that the debugging output has something to interrupt, and o
    // contains itself, which plain JSON.stringify would refuse with an error.
    DoorRun d("write('half a line'); var o = { a: [1, 'x'] }; o.self = o;\n"
              "console.log('score', 42, o, undefined); console.error(new Error('bad'));\n"
              "writeln(' and the rest');");
    d.start();
    RunResult r = d.finish();
    EXPECT_EQ(0, r.exit_code);
    EXPECT_NE(std::string::npos, d.wire.find("half a line and the rest\r\n")) << d.wire;
    EXPECT_EQ(std::string::npos, d.wire.find("score")) << d.wire;
    EXPECT_EQ(std::string::npos, d.wire.find("bad")) << d.wire;
    const std::string line = "score 42 {\"a\":[1,\"x\"],\"self\":\"[Circular]\"} undefined";
    // The screen gets a line break before the debugging text, while on the caller's wire above the
    // two halves stay joined.
    EXPECT_NE(std::string::npos, r.out.find("half a line\r\n" + line + "\r\nError: bad")) << r.out;
    // Each console call starts with the door's name, and the further lines of a stack trace start
    // with "|" instead.
    EXPECT_EQ(0u, d.inst.log().find("door.js: " + line + "\ndoor.js: Error: bad\n|    at ")) << d.inst.log();
}

// The prompts of the parts are there before a part has loaded.
TEST(DoorApi, LibraryTextsHaveTheirDefaultsFromTheStart) {
    DoorRun d("send([texts.more, texts.popupMore, texts.editorFull].join('/'));");
    d.start();
    EXPECT_EQ(0, d.finish().exit_code);
    // send() does not interpret pipe codes, so the default text arrives just as it is stored.
    EXPECT_EQ("|08[|07More: |15Y|07es, |15N|07o, |15C|07ontinuous|08]|07/More: any key/The message is full.", d.wire);
}

TEST(DoorApi, SessionAndArguments) {
    // The last item checks that doorDir is the script's path without its file name, with the
    // separator at the end kept.
    DoorRun d("send([user.name, user.alias, user.node, user.level, user.ansi, user.local, session.bbs,"
              " args.join('+'), session.doorDir === session.script.replace(/door\\.js$/, '')].join('|'));");
    d.start({"door.js", "one", "-x"});
    EXPECT_EQ(0, d.finish().exit_code);
    // "-x" stands after the script name, so it belongs to the door and is not read as an option of
    // the program.
    EXPECT_EQ("Test User|Tester|3|50|true|false|Test BBS 1.0|one+-x|true", d.wire);
}

TEST(DoorApi, UpdateFileFromTwoNodesLosesNothing) {
    TempInstall inst;
    inst.write_lib(real_library());
    // For a missing or empty file +t is 0 or NaN, and "|| 0" makes both a count of 0. The first
    // update therefore writes 1.
    inst.write_file("door.js",
                    "for (var i = 0; i < 200; i++) updateFile('count.txt', function (t) {"
                    " return String((+t || 0) + 1); });");
    Process a, b;
    RunOptions o;
    o.args = {"-N", "door.js"};
    o.cwd = inst.dir();
    a.start(inst.exe(), o);
    // Both processes must be running before either is waited for, or their updates would never
    // overlap.
    b.start(inst.exe(), o);
    EXPECT_EQ(0, a.finish().exit_code);
    EXPECT_EQ(0, b.finish().exit_code);
    // 2 x 200 updates. If one node read the count between the other's read and write, an increment
    // would be lost and the total would fall short.
    EXPECT_EQ("400", inst.read_file("count.txt"));
}

TEST(DoorApi, WriteTextAndAppendLine) {
    // The second writeText replaces the first, appendLine adds "\n" to each line, and a missing
    // file reads as null, which the concatenation turns into the text "null".
    DoorRun d("writeText('a.txt', 'one'); writeText('a.txt', 'two'); appendLine('b.txt', 'x');"
              " appendLine('b.txt', 'y'); send(readText('a.txt') + readText('b.txt') + readText('none'));");
    d.start();
    EXPECT_EQ(0, d.finish().exit_code);
    EXPECT_EQ("twox\ny\nnull", d.wire);
    // No temporary file of this name may stay beside the finished one.
    EXPECT_FALSE(d.inst.exists("a.txt.1.tmp"));
}

TEST(DoorApi, Cp437GlyphsOfControlBytesReachTheCallerAsBytes) {
    // ☺ ☻ ♥ ♦ ♣ ♠ • ◘ ○ ◙ ♂ ♀ ♪ ♫ ☼ ► ◄ ↕ ‼ ¶ § ▬ ↨ ↑ ↓ → ← ∟ ↔ ▲ ▼ ⌂ typed in the source
    const char kGlyphs[] =
        "\u263A\u263B\u2665\u2666\u2663\u2660\u2022\u25D8\u25CB\u25D9\u2642\u2640\u266A\u266B\u263C\u25BA"
        "\u25C4\u2195\u203C\u00B6\u00A7\u25AC\u21A8\u2191\u2193\u2192\u2190\u221F\u2194\u25B2\u25BC\u2302";
    // Converted too early, these glyphs would break the script. U+25D9 is byte 0x0A, a line feed,
    // which would end the comment and leave its rest to be parsed as code, and U+266A is 0x0D,
    // which would cut the string literal in two.
    DoorRun d(std::string("send('") + kGlyphs + "'); // \u25D9 in a comment stays in the comment\n"
              "send(String.fromCharCode(0x263A, 0x2302) + '\\r\\n\\x1b\\t');");
    d.start();
    EXPECT_EQ(0, d.finish().exit_code);
    std::string want;
    // The glyphs are listed in the order of their bytes, so the first 31 must arrive as 1 to 31
    // and the last, U+2302, as 0x7F.
    for (int b = 1; b < 32; ++b) want += char(b);
    // The second send() mixes two glyphs with real control characters, which must pass unchanged.
    want += "\x7f\x01\x7f\r\n\x1b\t";
    EXPECT_EQ(want, d.wire);
}

TEST(DoorApi, CallerNamesInUtf8BecomeCp437) {
    // The second name holds 0x82 with no lead byte before it. That is not valid UTF-8, so the name
    // is kept as it is.
    const struct {
        const char* in;
        const char* want;
    } cases[] = {
        {"Jos\xC3\xA9 M\xC3\xBCller", "Jos\x82 M\x81ller"},  // UTF-8 from the BBS
        {"Jos\x82 M\x81ller", "Jos\x82 M\x81ller"},          // already CP437
        {"Plain Name", "Plain Name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        DoorRun d("send(user.name + '|' + user.alias);");
        std::string drop = door32_for_socket(d.caller.theirs, c.in);
        // The name was passed to door32_for_socket. The alias has to be replaced here, so that
        // both fields are converted.
        drop.replace(drop.find("Tester"), 6, c.in);
        d.inst.write_file("DOOR32.SYS", drop);
        d.start();
        EXPECT_EQ(0, d.finish().exit_code);
        EXPECT_EQ(std::string(c.want) + "|" + c.want, d.wire);
    }
}

TEST(DoorApi, LaterJavaScriptIsExplained) {
    for (const char* line : {"let b = 2;", "var f = (x) => x;", "var s = `t`;", "class A {}"}) {
        SCOPED_TRACE(line);
        DoorRun d(std::string("var a = 1;\n") + line + "\n");
        d.start();
        RunResult r = d.finish();
        EXPECT_EQ(2, r.exit_code);
        const std::string want = "door.js line 2: SyntaxError: ";
        EXPECT_EQ(0u, d.inst.log().find("Door error in " + want)) << d.inst.log();
        EXPECT_NE(std::string::npos, d.inst.log().find("Doors are written in ECMAScript 5.1: write var instead of let"));
        EXPECT_NE(std::string::npos, r.out.find(want)) << r.out;  // the sysop's screen
    }
}
