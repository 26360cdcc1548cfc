// How doors end through the real runtime library: exit handlers with the
// reason, the BBS's hang-up signals, a caller who stops reading, errors that
// resist being printed, and the library's own lines to the caller.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include "door_caller.h"

namespace {

struct DoorRun : CallerSession {
    TempInstall inst;

    explicit DoorRun(const std::string& door) {
        install_real_library(inst);
        inst.write_file("door.js", door);
        write_dropfile(inst);
    }

    void start(std::vector<std::string> env = {}) {
        RunOptions o;
        o.args = {"door.js"};
        o.cwd = inst.dir();
        o.inherit_fds = {caller.theirs};
        o.env = std::move(env);
        proc.start(inst.exe(), o);
        caller.close_theirs();
    }
};

// Two handlers: the newest fails, the older one still writes to the caller
// and records why the door ended.
const char kHandlers[] =
    "atexit(function (why, code) { color('yellow'); writeln('Saving your game...');"
    " appendLine('why.txt', why + ' ' + code); });\n"
    "atexit(function () { null.x; });\n";

// A DOOR.SYS for a local caller with `seconds` left in the call.
std::string door_sys(int seconds) {
    std::string drop;
    for (int line = 1; line <= 52; ++line)
        drop += (line == 18 ? std::to_string(seconds) : line == 10 ? "Local Caller" : "") + std::string("\r\n");
    return drop;
}

}  // namespace

TEST(DoorEndings, HandlersWriteToTheCallerAndKnowWhy) {
    const struct {
        const char* door;
        const char* keys;
        const char* why;
        int code;
        bool output;  // the handler's line reaches the caller
    } cases[] = {
        {"writeln('ready'); getkey();", "k", "finished 0", 0, true},
        {"writeln('ready'); getkey(); exit(3);", "k", "exit 3", 3, true},
        {"writeln('ready'); getkey(); throw new Error('boom');", "k", "error 2", 2, true},
        {"writeln('ready'); setIdleTimeout(1); getkey();", "", "idle 6", 6, false},
        {"writeln('ready'); hangup();", "", "hangup 5", 5, false},
        {"writeln('ready'); for (;;) getkey();", nullptr, "carrier 4", 4, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.door);
        DoorRun d(kHandlers + std::string(c.door));
        d.start();
        ASSERT_TRUE(d.wait_for("ready"));
        if (c.keys == nullptr) {
            ::close(d.caller.mine);  // the caller drops carrier
            d.caller.mine = -1;
        } else {
            d.type(c.keys);
        }
        RunResult r = d.finish();
        EXPECT_EQ(c.code, r.exit_code);
        EXPECT_EQ(std::string(c.why) + "\n", d.inst.read_file("why.txt"));
        EXPECT_NE(std::string::npos, d.inst.log().find("Exit handler failed in door.js: TypeError")) << d.inst.log();
        if (c.output) {
            // after the handler's own colour, the caller's colours are reset at the very end
            EXPECT_NE(std::string::npos, d.wire.find("Saving your game...\r\n\x1b[0m")) << d.wire;
        }
    }
}

// exit() in a handler ends that handler there; the door keeps the code it
// was ending with, and the older handlers still run.
TEST(DoorEndings, ExitInsideAHandlerEndsOnlyThatHandler) {
    DoorRun d("atexit(function (why, code) { appendLine('why.txt', 'oldest ' + why + ' ' + code); });\n"
              "atexit(function () { appendLine('why.txt', 'before'); exit(9); appendLine('why.txt', 'after'); });\n"
              "exit(3);");
    d.start();
    RunResult r = d.finish();
    EXPECT_EQ(3, r.exit_code);
    EXPECT_EQ("before\noldest exit 3\n", d.inst.read_file("why.txt"));
    EXPECT_EQ(std::string::npos, d.inst.log().find("Exit handler failed")) << d.inst.log();
}

TEST(DoorEndings, SignalFromTheBbsEndsTheDoorCleanly) {
    // A player record marked in use at the start and freed by the handler.
    for (int sig : {SIGHUP, SIGTERM}) {
        SCOPED_TRACE(sig);
        DoorRun d("writeText('player.dat', 'in use');\n"
                  "atexit(function (why) { writeText('player.dat', 'free after ' + why); });\n"
                  "writeln('ready'); for (;;) getkey();");
        d.start();
        ASSERT_TRUE(d.wait_for("ready"));
        ::kill(d.proc.pid(), sig);
        RunResult r = d.finish();
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(8, r.exit_code);
        EXPECT_EQ("free after bbs", d.inst.read_file("player.dat"));
        EXPECT_EQ(std::string("The BBS ended the door (") + (sig == SIGHUP ? "SIGHUP" : "SIGTERM") + ") in door.js\n",
                  d.inst.log());
    }
}

TEST(DoorEndings, SignalInterruptsASleep) {
    DoorRun d("atexit(function (why) { appendLine('why.txt', why); }); writeln('ready'); sleep(20000);");
    d.start();
    ASSERT_TRUE(d.wait_for("ready"));
    ::kill(d.proc.pid(), SIGHUP);
    RunResult r = d.finish();
    EXPECT_EQ(8, r.exit_code);
    EXPECT_EQ("bbs\n", d.inst.read_file("why.txt"));
}

TEST(DoorEndings, ACallerWhoStopsReadingIsDropped) {
    DoorRun d("atexit(function (why) { appendLine('why.txt', why); });\n"
              "var s = ''; while (s.length < 65536) s += 'All work and no play. ';\n"
              "for (;;) send(s);");
    int small = 4096;
    setsockopt(d.caller.mine, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    d.start({"QOVA_SEND_STALL=1"});
    RunResult r = d.proc.finish();  // the test never reads
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(4, r.exit_code);
    EXPECT_EQ("carrier\n", d.inst.read_file("why.txt"));
    EXPECT_EQ("Caller stopped reading for 1 s; carrier dropped\nCaller dropped carrier in door.js\n", d.inst.log());
}

TEST(DoorEndings, ErrorsThatCannotBePrintedStillEndCleanly) {
    const char* errors[] = {
        "var e = new Error('x'); Object.defineProperty(e, 'stack', { get: function () { throw e; } }); throw e;",
        "throw { toString: function () { throw 1; } };",
        "throw Object.create(null);",
    };
    for (const char* error : errors) {
        SCOPED_TRACE(error);
        DoorRun d("atexit(function (why) { appendLine('why.txt', why); }); color('red'); writeln('x');\n" +
                  std::string(error));
        d.start();
        RunResult r = d.finish();
        EXPECT_EQ(2, r.exit_code);
        EXPECT_EQ("error\n", d.inst.read_file("why.txt"));
        EXPECT_NE(std::string::npos, d.wire.find("Sorry, this door has run into a problem")) << d.wire;
        EXPECT_EQ("\x1b[0m", d.wire.substr(d.wire.size() - 4)) << d.wire;
        EXPECT_EQ(0u, d.inst.log().find("Door error in door.js: ")) << d.inst.log();
    }
}

TEST(DoorEndings, LibraryNoticesKeepTheCursorAndCanBeReplaced) {
    DoorRun d("texts.idleWarning = 'Wake up, |15' + user.alias + '!';\n"
              "texts.idleHangup = '';\n"
              "setIdleTimeout(1); color('lightblue'); write('prompt> '); getkey();");
    d.start();
    RunResult r = d.finish();
    EXPECT_EQ(6, r.exit_code);
    // A screen the door never cleared: the bell, the door's own text on the
    // bottom row (yellow on blue, then white), the cursor and colours kept by
    // the terminal.
    EXPECT_NE(std::string::npos,
              d.wire.find("prompt> \x07\x1b" "7\x1b[24;1H\x1b[0;1;33;44m Wake up, \x1b[0;1;37;44mTester!\x1b[0;1;33;44m "))
        << d.wire;
    EXPECT_NE(std::string::npos, d.wire.find("\x1b" "8", d.wire.find("Tester!"))) << d.wire;
    EXPECT_EQ(std::string::npos, d.wire.find("Goodbye")) << d.wire;
}

TEST(DoorEndings, TimeLeftWarnings) {
    const struct {
        int seconds;
        const char* setup;
        const char* want;      // seen on the local screen
        const char* not_want;
    } cases[] = {
        {301, "", "You have 5 minutes left in this call.", "1 minute"},
        {61, "texts.timeWarning1 = 'ONE MINUTE';", "x\x1b" "7\x1b[24;1H\x1b[0;1;33;44m ONE MINUTE", "5 minutes"},
        {301, "setTimeWarnings(false);", "done", "minutes left"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setup);
        TempInstall inst;
        install_real_library(inst);
        inst.write_file("door.js", c.setup + std::string(" write('x'); getkey(2500); writeln('done');"));
        inst.write_file("DOOR.SYS", door_sys(c.seconds));
        RunResult r = inst.run({"door.js"});
        EXPECT_EQ(0, r.exit_code);
        EXPECT_NE(std::string::npos, r.out.find(c.want)) << r.out;
        EXPECT_EQ(std::string::npos, r.out.find(c.not_want)) << r.out;
    }
}

TEST(DoorEndings, AHandlerThatWaitsForeverIsCutOff) {
    // The caller stays connected and never types: the handler's wait ends
    // with its time, and the handler before it still runs.
    DoorRun d("atexit(function () { appendLine('why.txt', 'older handler ran'); });\n"
              "atexit(function () { writeln('Press a key'); for (;;) getkey(); });\n");
    d.start();
    ASSERT_TRUE(d.wait_for("Press a key"));
    RunResult r = d.finish();
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(0, r.exit_code);
    EXPECT_EQ("older handler ran\n", d.inst.read_file("why.txt"));
    EXPECT_NE(std::string::npos, d.inst.log().find("Exit handler failed in door.js: Error: exit handler ran out of time"))
        << d.inst.log();
}
