// The test BBS end to end: sample doors driven by scripted telnet clients
// over loopback, several callers at once, callers who drop, doors that fail.
#include <fnmatch.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>

#include "bbs_harness.h"

namespace {

struct Bbs : testing::Test {
    TempInstall inst;
    void SetUp() override { add_bbs_and_doors(inst); }
    // The console line of an event of `client` on `node`, waited for.
    static std::string event(BbsRun& bbs, int node, const TelnetClient& client, const std::string& what) {
        return bbs.wait_line("node " + std::to_string(node) + " " + client.address() + " " + what);
    }
    static pid_t door_pid(const std::string& started_line) {
        size_t at = started_line.find("pid ");
        return at == std::string::npos ? -1 : std::stoi(started_line.substr(at + 4));
    }
};

// A door for the failure cases: what it does is the caller's first key.
const char kEndingsDoor[] =
    "writeln('ready on node ' + user.node);\n"
    "var k = getkey();\n"
    "if (k === 'x') exit(17);\n"
    "if (k === 'e') throw new Error('boom');\n"
    "if (k === 'w') { writeln('not listening'); for (;;) sleep(100); }\n"
    "writeln('bye');\n";

TEST_F(Bbs, HelloOverTelnet) {
    BbsRun bbs(inst, {"--port", "0", "--nodes", "2", "--user", "Jane Caller", "--level", "42", "--minutes", "30",
                      "doors/hello.js"});
    ASSERT_GT(bbs.port(), 0) << bbs.console();
    ClientStyle style;
    style.columns = 100;
    style.rows = 40;
    style.terminal = "XTERM";
    TelnetClient c(bbs.port(), style);

    ASSERT_TRUE(c.wait_for("Welcome, \x1b[0;1;33;40mJane Caller")) << c.screen << "\n" << bbs.console();
    EXPECT_TRUE(c.wait_for("node 1."));
    EXPECT_TRUE(c.wait_for("Security level 42, "));
    // Character mode and the window size were asked for; the client's own
    // offers were answered: no terminal speed, yes to the terminal type and
    // to suppressing go-ahead.
    EXPECT_EQ("WILL 1 WILL 3 DO 31 DO 24 DONT 32 SB 24 1 SE DO 3", c.commands);
    std::string started = event(bbs, 1, c, "door started");
    EXPECT_NE(std::string::npos, started.find("screen 100x40, terminal XTERM")) << started;
    EXPECT_NE("", event(bbs, 1, c, "connected"));

    // Enter arrives as CR NUL, as telnet clients send it.
    ASSERT_TRUE(c.wait_for("What should I call you? "));
    c.type("\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f" "Bob\r");
    EXPECT_TRUE(c.wait_for("Nice to meet you, \x1b[0;1;32;40mBob"));
    c.type("x");
    EXPECT_TRUE(c.wait_for("you pressed \x1b[0;1;37;40mx"));
    c.type("\r");
    ASSERT_TRUE(c.wait_for("Leave a note in the sysop log?"));
    c.type("y");
    EXPECT_TRUE(c.wait_for("Goodbye!"));
    EXPECT_TRUE(c.wait_closed()) << "the BBS closes the connection after the door";
    EXPECT_NE("", event(bbs, 1, c, "exit code 0"));
    EXPECT_EQ("Jane Caller says hello from node 1\n", inst.log());

    // The node's dropfile, in the default place beside the program.
    std::istringstream drop(inst.read_file("nodes/node1/DOOR32.SYS"));
    std::vector<std::string> lines;
    for (std::string l; std::getline(drop, l);) lines.push_back(l);
    ASSERT_EQ(11u, lines.size());
    EXPECT_EQ("2\r", lines[0]);
    EXPECT_GT(std::stoi(lines[1]), 2);  // the socket, never a standard descriptor
    const char* rest[] = {"Jane Caller\r", "Jane Caller\r", "42\r", "30\r", "1\r", "1\r"};
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(rest[i], lines[5 + i]);
    // The door's local screen went to the node's log, not the BBS console.
    EXPECT_NE(std::string::npos, inst.read_file("nodes/node1/door.log").find("Goodbye!"));
    EXPECT_EQ(std::string::npos, bbs.console().find("Goodbye!"));

    EXPECT_EQ(0, bbs.stop());
    EXPECT_NE(std::string::npos, bbs.console().find(" stopped\n"));
}

TEST_F(Bbs, SampleDoorsOverTelnet) {
    {
        // A whole game, the score kept beside the door.
        BbsRun bbs(inst, {"--port", "0", "--user", "Jane Caller", "doors/guess.js"});
        ASSERT_GT(bbs.port(), 0) << bbs.console();
        TelnetClient c(bbs.port());
        int lo = 1, hi = 100, tries = 0;
        for (bool won = false; !won;) {
            ASSERT_TRUE(c.wait_for("Your guess: ")) << c.screen;
            ASSERT_LT(++tries, 10);
            int mid = (lo + hi) / 2;
            c.type(std::to_string(mid) + "\r");
            int said = c.wait_for_any({"Higher!", "Lower!", "Right!"});
            ASSERT_GE(said, 0) << c.screen;
            if (said == 0) lo = mid + 1;
            if (said == 1) hi = mid - 1;
            won = said == 2;
        }
        ASSERT_TRUE(c.wait_for("Play again?"));
        c.type("n");
        EXPECT_TRUE(c.wait_closed());
        EXPECT_NE("", event(bbs, 1, c, "exit code 0"));
        EXPECT_EQ(0u, inst.read_file("doors/guess.scores").find("Jane Caller\t" + std::to_string(tries) + "\t"));
    }
    {
        BbsRun bbs(inst, {"--port", "0", "doors/oneliners.js"});
        ASSERT_GT(bbs.port(), 0) << bbs.console();
        TelnetClient c(bbs.port());
        ASSERT_TRUE(c.wait_for("Add a line to the wall?"));
        c.type("y");
        ASSERT_TRUE(c.wait_for("> "));
        c.type("over the wire\r");
        ASSERT_TRUE(c.wait_for("Press any key"));
        c.type(" ");
        EXPECT_TRUE(c.wait_closed());
        EXPECT_EQ("Guest\tover the wire\n", inst.read_file("doors/oneliners.txt"));
    }
    {
        // CP437 art arrives as its own bytes. The client reports 50 rows, but
        // DOOR32.SYS cannot carry that: the door pages for 24.
        BbsRun bbs(inst, {"--port", "0", "doors/artview.js"});
        ASSERT_GT(bbs.port(), 0) << bbs.console();
        ClientStyle tall;
        tall.rows = 50;
        TelnetClient c(bbs.port(), tall);
        ASSERT_TRUE(c.wait_for("\x1b[0;1;36m\xC9\xCD\xCD\xCD")) << c.screen;
        ASSERT_TRUE(c.wait_for("More:"));
        EXPECT_EQ(std::string::npos, c.screen.find("line 30"));
        c.type("\r");
        ASSERT_TRUE(c.wait_for("line 30"));
        ASSERT_TRUE(c.wait_for("Press any key"));
        c.type("x");
        EXPECT_TRUE(c.wait_closed());
        EXPECT_NE(std::string::npos, event(bbs, 1, c, "door started").find("screen 80x50"));
    }
}

TEST_F(Bbs, TwoCallersAtOnceAndTheBusyMessage) {
    BbsRun bbs(inst, {"--port=0", "--nodes=2", "--dir", inst.path("elsewhere"), "doors/hello.js"});
    ASSERT_GT(bbs.port(), 0) << bbs.console();
    TelnetClient a(bbs.port()), b(bbs.port());
    ASSERT_TRUE(a.wait_for("node 1.")) << a.screen << bbs.console();
    ASSERT_TRUE(b.wait_for("node 2.")) << b.screen << bbs.console();
    EXPECT_TRUE(inst.exists("elsewhere/node2/DOOR32.SYS"));

    ClientStyle plain;
    plain.offers = false;
    TelnetClient busy(bbs.port(), plain);
    EXPECT_TRUE(busy.wait_for("Sorry, all 2 nodes are busy. Please call again later.\r\n"));
    EXPECT_TRUE(busy.wait_closed());
    EXPECT_NE("", bbs.wait_line("busy " + busy.address() + " turned away"));

    // Node 1 frees up while node 2 plays on; the next caller gets node 1.
    ASSERT_TRUE(a.wait_for("What should I call you? "));
    a.type("\r\r");
    ASSERT_TRUE(a.wait_for("Leave a note"));
    a.type("n");
    ASSERT_TRUE(a.wait_closed());
    ASSERT_NE("", event(bbs, 1, a, "exit code 0"));
    TelnetClient d(bbs.port());
    EXPECT_TRUE(d.wait_for("node 1.")) << d.screen;
    ASSERT_TRUE(b.wait_for("What should I call you? "));
    b.type("\x7f\x7f\x7f\x7f\x7f" "Bee\r");
    EXPECT_TRUE(b.wait_for("Nice to meet you, \x1b[0;1;32;40mBee"));
    EXPECT_EQ(0, bbs.stop());
}

TEST_F(Bbs, ACallerWhoDropsFreesTheNode) {
    BbsRun bbs(inst, {"--port", "0", "--nodes", "1", "doors/guess.js"});
    ASSERT_GT(bbs.port(), 0) << bbs.console();
    {
        // Gone before the door could start.
        ClientStyle silent;
        silent.telnet = false;
        TelnetClient c(bbs.port(), silent);
        c.drop();
        EXPECT_NE("", event(bbs, 1, c, "hung up before the door started"));
    }
    {
        TelnetClient c(bbs.port());
        ASSERT_TRUE(c.wait_for("Your guess: ")) << c.screen;
        c.type("5");  // half a guess
        ASSERT_TRUE(c.wait_for("5"));
        c.drop();
        EXPECT_NE("", event(bbs, 1, c, "caller dropped"));
        EXPECT_NE("", event(bbs, 1, c, "exit code 4 (carrier lost) after"));  // the door ended quietly
    }
    EXPECT_NE(std::string::npos, inst.log().find("Caller dropped carrier in guess.js")) << inst.log();
    TelnetClient next(bbs.port());
    EXPECT_TRUE(next.wait_for("Your guess: ")) << next.screen;
    EXPECT_EQ(0, bbs.stop());
}

TEST_F(Bbs, DoorEndingsAndCrashesNeverStopTheBbs) {
    inst.write_file("doors/endings.js", kEndingsDoor);
    BbsRun bbs(inst, {"--port", "0", "--nodes", "1", "doors/endings.js"});
    ASSERT_GT(bbs.port(), 0) << bbs.console();
    const struct {
        const char* key;
        const char* event;
    } cases[] = {
        {"x", "exit code 17 after"},
        {"e", "exit code 2 (error) after"},
        {"", "door killed by SIGKILL"},  // the test kills the door, as the OOM killer would
        {"q", "exit code 0 after"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.event);
        TelnetClient c(bbs.port());
        ASSERT_TRUE(c.wait_for("ready on node 1")) << c.screen << bbs.console();
        if (*k.key) {
            c.type(k.key);
        } else {
            kill(door_pid(event(bbs, 1, c, "door started")), SIGKILL);
        }
        EXPECT_TRUE(c.wait_closed());
        std::string line = event(bbs, 1, c, k.event);
        EXPECT_NE("", line) << bbs.console();
        if (std::string(k.key) != "q") {
            EXPECT_NE(std::string::npos, line.find("/nodes/node1/door.log")) << line;
        }
    }
    EXPECT_EQ(0, bbs.stop());
}

TEST_F(Bbs, ADoorThatIgnoresADroppedCallerIsHungUp) {
    inst.write_file("doors/endings.js", kEndingsDoor);
    BbsRun bbs(inst, {"--port", "0", "--nodes", "1", "doors/endings.js"});
    ASSERT_GT(bbs.port(), 0) << bbs.console();
    {
        TelnetClient c(bbs.port());
        ASSERT_TRUE(c.wait_for("ready on node 1"));
        c.type("w");
        ASSERT_TRUE(c.wait_for("not listening"));
        c.drop();
        EXPECT_NE("", event(bbs, 1, c, "caller dropped"));
        EXPECT_NE("", event(bbs, 1, c, "door still running 5 s after the caller dropped; sending SIGHUP"));
        // SIGHUP ends the door as a lost carrier would, with the BBS's code
        EXPECT_NE("", event(bbs, 1, c, "exit code 8 (ended by the BBS) after"));
    }
    TelnetClient next(bbs.port());
    EXPECT_TRUE(next.wait_for("ready on node 1")) << next.screen;
    EXPECT_EQ(0, bbs.stop());
}

TEST_F(Bbs, AClientThatSpeaksNoTelnetStillGetsTheDoor) {
    BbsRun bbs(inst, {"--port", "0", "doors/hello.js"});
    ASSERT_GT(bbs.port(), 0) << bbs.console();
    ClientStyle raw;
    raw.telnet = false;
    TelnetClient c(bbs.port(), raw);
    EXPECT_TRUE(c.wait_for("What should I call you? ")) << c.screen;
    EXPECT_EQ("WILL 1 WILL 3 DO 31 DO 24", c.commands);
    EXPECT_NE(std::string::npos,
              event(bbs, 1, c, "door started").find("screen size not reported, telnet negotiation unanswered"));
    EXPECT_EQ(0, bbs.stop());
}

TEST_F(Bbs, TheDoorInheritsTheSocketAndNothingElse) {
    inst.write_file("doors/fds.js",
                    "var fds = native.dir('/proc/self/fd/*').map(function (p) { return p.slice(p.lastIndexOf('/') + 1); });\n"
                    "var socket = readText(session.dropfilePath).split('\\r\\n')[1];\n"
                    "writeln('fds ' + fds.join(' ') + ' socket ' + socket + ' in ' + session.dropfilePath + ' end');\n"
                    "getkey();\n");
    BbsRun bbs(inst, {"--port", "0", "--nodes", "3", "doors/fds.js"});
    ASSERT_GT(bbs.port(), 0) << bbs.console();
    // Other callers' sockets are open in the BBS too; none may leak to this door.
    TelnetClient a(bbs.port()), b(bbs.port());
    ASSERT_TRUE(a.wait_for(" end")) << a.screen;
    ASSERT_TRUE(b.wait_for(" end")) << b.screen;
    std::string text = b.screen.substr(b.screen.find("fds "));
    std::istringstream words(text.substr(4, text.find(" socket ") - 4));
    std::set<std::string> fds;
    for (std::string w; words >> w;) fds.insert(w);
    std::string socket = text.substr(text.find(" socket ") + 8);
    socket = socket.substr(0, socket.find(' '));
    EXPECT_TRUE(fds.count("0") && fds.count("1") && fds.count("2") && fds.count(socket)) << text;
    // The standard three, the socket, and the one the listing itself reads.
    EXPECT_EQ(5u, fds.size()) << text;
    EXPECT_NE(std::string::npos, text.find(" in " + inst.path("nodes/node2/DOOR32.SYS") + " end")) << text;
    EXPECT_EQ(0, bbs.stop());
}

TEST_F(Bbs, CtrlCEndsTheBbsAndItsDoors) {
    BbsRun bbs(inst, {"--port", "0", "doors/hello.js"});
    ASSERT_GT(bbs.port(), 0) << bbs.console();
    TelnetClient c(bbs.port());
    ASSERT_TRUE(c.wait_for("What should I call you? "));
    pid_t door = door_pid(event(bbs, 1, c, "door started"));
    ASSERT_GT(door, 0);
    EXPECT_EQ(0, bbs.stop());
    EXPECT_TRUE(c.wait_closed());
    EXPECT_NE(std::string::npos, c.screen.find("\r\nThe BBS is shutting down. Goodbye.\r\n"));
    EXPECT_NE(std::string::npos, bbs.console().find(" stopping; 1 door running\n")) << bbs.console();
    EXPECT_NE(std::string::npos, bbs.console().find(" stopped\n"));
    EXPECT_NE(0, kill(door, 0)) << "the door is gone";
}

TEST_F(Bbs, StartUpProblemsAreExplained) {
    // A port that is taken, to show the listening failure.
    BbsRun first(inst, {"--port", "0", "doors/hello.js"});
    int taken = first.port();
    ASSERT_GT(taken, 0);
    const struct {
        std::vector<std::string> args;
        int code;
        const char* says;
    } cases[] = {
        {{"--help"}, 0, "Usage: qova-bbs [options] door.js [door arguments]"},
        {{"--nodes", "0", "doors/hello.js"}, 2, "qova-bbs: --nodes takes a number from 1 to 999"},
        {{"doors/missing.js"}, 2, "qova-bbs: door script not found: doors/missing.js"},
        {{"--port", std::to_string(taken), "doors/hello.js"}, 2, "qova-bbs: cannot listen on 127.0.0.1 port"},
        {{"--dir", "doors/hello.js", "doors/hello.js"}, 2, "qova-bbs: cannot make the node directory"},
        {{"--door-log", "loud", "doors/hello.js"}, 2, "qova-bbs: --door-log takes normal, verbose or off"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        RunOptions o;
        o.args = c.args;
        o.cwd = inst.dir();
        o.timeout_ms = 10000;
        Process p;
        p.start(inst.path("qova-bbs"), o);
        RunResult r = p.finish();
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(c.code, r.exit_code);
        EXPECT_NE(std::string::npos, r.out.find(c.says)) << r.out;
    }
    // Without the door host beside it, it says where it looked.
    TempInstall lone;
    add_bbs_and_doors(lone);
    std::filesystem::remove(lone.exe());
    Process p;
    p.start(lone.path("qova-bbs"), RunOptions{{"doors/hello.js"}, lone.dir(), {}, {}, 10000});
    RunResult r = p.finish();
    EXPECT_EQ(2, r.exit_code);
    EXPECT_NE(std::string::npos, r.out.find("qova-bbs: no door host at " + lone.exe())) << r.out;

    // The default node directory beside the executable cannot be made (here a
    // file holds its name; for a sysop, usually no permission): it says how to
    // put the nodes elsewhere.
    TempInstall fixed;
    add_bbs_and_doors(fixed);
    fixed.write_file("nodes", "");
    Process q;
    q.start(fixed.path("qova-bbs"), RunOptions{{"doors/hello.js"}, fixed.dir(), {}, {}, 10000});
    r = q.finish();
    EXPECT_EQ(2, r.exit_code);
    EXPECT_NE(std::string::npos,
              r.out.find("qova-bbs: cannot make the node directory " + fixed.dir() + "/nodes: Not a directory "
                         "(use --dir DIR to keep the node directories in a directory you may write)\n"))
        << r.out;
}

// --door-log reaches every door's qova as -V or -Q, and the start-up lines
// say where that qova's QOVA.LOG is: beside the executable itself, also
// when the qova beside the BBS is a link to one elsewhere.
TEST_F(Bbs, DoorLogReachesTheDoorsAndTheStartUpLinesSayWhere) {
    TempInstall linked;
    add_bbs_and_doors(linked);
    std::filesystem::remove(linked.exe());
    std::filesystem::create_symlink(inst.exe(), linked.exe());
    const std::string door = "log('the door was here');\n";
    inst.write_file("doors/logs.js", door);
    linked.write_file("doors/logs.js", door);
    const std::string log = std::filesystem::canonical(inst.dir()).string() + "/QOVA.LOG";
    const struct {
        const TempInstall& bbs;
        std::vector<std::string> option;
        std::string says;
        const char* logged;  // QOVA.LOG afterwards; null: no log at all
    } cases[] = {
        {inst, {}, "; the doors log to " + log + "; Ctrl-C stops.", "the door was here\n"},
        {inst, {"--door-log", "verbose"}, "; the doors log to " + log + " (verbose); Ctrl-C stops.",
         "Start */doors/logs.js  dropfile=*/nodes/node1/DOOR32.SYS*\nthe door was here\nExit 0\n"},
        {inst, {"--door-log=off"}, "; the doors keep no QOVA.LOG (qova -Q); Ctrl-C stops.", nullptr},
        {linked, {"--door-log=normal"}, "; the doors log to " + log + "; Ctrl-C stops.", "the door was here\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        std::filesystem::remove(inst.path("QOVA.LOG"));
        std::vector<std::string> args = {"--port", "0"};
        args.insert(args.end(), c.option.begin(), c.option.end());
        args.push_back("doors/logs.js");
        BbsRun bbs(c.bbs, args);
        ASSERT_GT(bbs.port(), 0) << bbs.console();
        EXPECT_EQ("Node directories in " + c.bbs.dir() + "/nodes" + c.says, bbs.wait_line("Node directories"));
        TelnetClient caller(bbs.port());
        EXPECT_TRUE(caller.wait_closed());
        EXPECT_NE("", bbs.wait_line("exit code 0")) << bbs.console();
        if (!c.logged) {
            EXPECT_FALSE(inst.exists("QOVA.LOG")) << inst.log();
        } else {
            const std::string got = inst.log();
            EXPECT_EQ(0, fnmatch(c.logged, got.c_str(), 0)) << got;
        }
        EXPECT_FALSE(linked.exists("QOVA.LOG"));
    }
}

}  // namespace

// The door's CP437 for a UTF-8 terminal and a CP437 one, byte for byte, and
// the caller's keys as the door gets them (always CP437).
TEST_F(Bbs, CharsetFollowsTheTerminalType) {
    inst.write_file("doors/charset.js",
                    "send('\\xC9\\xCD\\xBB\\xFF|');\n"
                    "var k = native.cread(10000), h = '';\n"
                    "for (var i = 0; i < k.length; i++) h += k.charCodeAt(i).toString(16);\n"
                    "send('<' + h + '>');\n");
    const std::string utf8_out = "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97\xC2\xA0|";
    const std::string cp437_out = "\xC9\xCD\xBB\xFF\xFF|";  // 0xFF doubled on the telnet wire
    const struct {
        const char* charset;
        const char* terminal;
        std::string shown;  // the raw bytes the client receives
        std::string keys;   // what the caller types
    } cases[] = {
        {"auto", "XTERM", utf8_out, "\xC3\xA9\xE2\x95\x94\xC2\xA0"},
        {"auto", "xterm-256color", utf8_out, "\xC3\xA9\xE2\x95\x94\xC2\xA0"},
        {"auto", "ANSI", cp437_out, "\x82\xC9\xFF"},
        {"auto", "syncterm", cp437_out, "\x82\xC9\xFF"},
        {"cp437", "XTERM", cp437_out, "\x82\xC9\xFF"},
        {"utf8", "ANSI", utf8_out, "\xC3\xA9\xE2\x95\x94\xC2\xA0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.charset) + " " + c.terminal);
        BbsRun bbs(inst, {"--port", "0", "--charset", c.charset, "doors/charset.js"});
        ASSERT_GT(bbs.port(), 0) << bbs.console();
        ClientStyle style;
        style.terminal = c.terminal;
        TelnetClient client(bbs.port(), style);
        ASSERT_TRUE(client.wait_for("|")) << client.screen;
        EXPECT_NE(std::string::npos, client.raw.find(c.shown)) << client.raw;
        client.type(c.keys);
        EXPECT_TRUE(client.wait_for("<82c9ff>")) << client.screen;
        EXPECT_TRUE(client.wait_closed());
        EXPECT_NE("", bbs.wait_line(c.shown == utf8_out ? ", UTF-8" : ", CP437"));
        EXPECT_EQ(0, bbs.stop());
    }
}

TEST_F(Bbs, LoginMakesEachCallerAUserOfTheirOwn) {
    inst.write_file("doors/who.js", "writeln('[' + user.name + '/' + user.alias + ']'); getkey();\n");
    BbsRun bbs(inst, {"--port", "0", "--login", "doors/who.js"});
    ASSERT_GT(bbs.port(), 0) << bbs.console();
    ClientStyle ansi, xterm;
    xterm.terminal = "XTERM";
    TelnetClient ann(bbs.port(), ansi), jose(bbs.port(), xterm);
    ASSERT_TRUE(ann.wait_for("What is your name? "));
    ASSERT_TRUE(jose.wait_for("What is your name? "));
    ann.type("\r  Anx\x7fn  \r");  // an empty line asks on; backspace edits; blanks trimmed
    jose.type("Jos\xC3\xA9\r");   // typed in UTF-8, a CP437 name in the dropfile
    EXPECT_TRUE(ann.wait_for("[Ann/Ann]")) << ann.screen;
    EXPECT_TRUE(jose.wait_for("[Jos\xC3\xA9/Jos\xC3\xA9]")) << jose.screen;
    EXPECT_NE(std::string::npos, ann.screen.find("Anx\b \bn"));  // the typing was echoed
    EXPECT_NE("", bbs.wait_line("logged in as Ann"));
    const std::string d1 = inst.read_file("nodes/node1/DOOR32.SYS") + inst.read_file("nodes/node2/DOOR32.SYS");
    EXPECT_NE(std::string::npos, d1.find("\r\nJos\x82\r\nJos\x82\r\n")) << d1;
    ann.type("x");
    jose.type("x");
    EXPECT_TRUE(ann.wait_closed());
    EXPECT_TRUE(jose.wait_closed());
    EXPECT_EQ(0, bbs.stop());
}

TEST_F(Bbs, TranslatedCallsDeliverEverythingAndEndOnADrop) {
    // A door that sends more than the sockets hold and ends at once: all of it
    // reaches the caller, translated, before the BBS disconnects.
    inst.write_file("doors/bulk.js", "var s = ''; for (var i = 0; i < 4096; i++) s += '\\xB0';\n"
                                     "for (var j = 0; j < 64; j++) send(s); send('END');\n");
    BbsRun bbs(inst, {"--port", "0", "--charset", "utf8", "doors/bulk.js"});
    ASSERT_GT(bbs.port(), 0) << bbs.console();
    {
        TelnetClient c(bbs.port());
        ASSERT_TRUE(c.wait_for("END", 30000)) << c.screen.size();
        std::string want;
        for (int i = 0; i < 4096 * 64; ++i) want += "\xE2\x96\x91";
        EXPECT_EQ(want + "END", c.screen.substr(c.screen.size() - want.size() - 3));
        EXPECT_TRUE(c.wait_closed());
        EXPECT_NE("", event(bbs, 1, c, "exit code 0"));
    }
    EXPECT_EQ(0, bbs.stop());
    // A caller who drops mid-call: the door sees its link end and stops by itself.
    BbsRun guess(inst, {"--port", "0", "--nodes", "1", "--charset", "utf8", "doors/guess.js"});
    ASSERT_GT(guess.port(), 0) << guess.console();
    TelnetClient c(guess.port());
    ASSERT_TRUE(c.wait_for("Your guess: ")) << c.screen;
    c.drop();
    EXPECT_NE("", event(guess, 1, c, "caller dropped"));
    EXPECT_NE("", event(guess, 1, c, "exit code 4 (carrier lost)"));
    EXPECT_EQ(0, guess.stop());
}

// A name typed at the log-in reaches the sysop's console as UTF-8 text:
// CP437's letters converted, nothing an 8-bit or UTF-8 terminal would obey
// (0x9B is CSI to the one, the C1 range is control to the other).
TEST_F(Bbs, LoginNamesReachTheConsoleAsText) {
    inst.write_file("doors/who.js", "writeln('[' + user.name + ']'); getkey();\n");
    BbsRun bbs(inst, {"--port", "0", "--login", "doors/who.js"});
    ASSERT_GT(bbs.port(), 0) << bbs.console();
    ClientStyle ansi, xterm;
    xterm.terminal = "XTERM";
    const struct {
        ClientStyle style;
        std::string typed;   // in the caller's character set
        std::string shown;   // on the console, in UTF-8
    } cases[] = {
        // CP437: 0x9B is the cent sign, 0x82 and 0x94 are e-acute and o-umlaut;
        // the escape is no key a name takes.
        {ansi, "A\x9B\x1B[31m\x82\x94\r", "A\xC2\xA2[31m\xC3\xA9\xC3\xB6"},
        // UTF-8: the same letters, and a C1 character CP437 lacks.
        {xterm, "B\xC2\xA2\x1B\xC3\xA9\xC3\xB6\xC2\x9B\r", "B\xC2\xA2\xC3\xA9\xC3\xB6?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        TelnetClient caller(bbs.port(), c.style);
        ASSERT_TRUE(caller.wait_for("What is your name? "));
        caller.type(c.typed);
        ASSERT_TRUE(caller.wait_for("]")) << caller.screen;
        std::string line = bbs.wait_line(caller.address() + " logged in as ");
        ASSERT_NE("", line) << bbs.console();
        EXPECT_EQ(c.shown, line.substr(line.find(" logged in as ") + 14));
        // Every byte belongs to a UTF-8 character that is not a control.
        for (size_t i = 0; i < line.size();) {
            const unsigned char b = static_cast<unsigned char>(line[i]);
            ASSERT_TRUE(b >= 0x20 && b != 0x7F && (b < 0x80 || b >= 0xC2)) << "byte " << i << " of " << line;
            if (b == 0xC2) {
                ASSERT_GE(static_cast<unsigned char>(line[i + 1]), 0xA0) << line;
            }
            i += b < 0x80 ? 1 : b < 0xE0 ? 2 : 3;
        }
        caller.type("x");
        EXPECT_TRUE(caller.wait_closed());
    }
    EXPECT_EQ(0, bbs.stop());
}
