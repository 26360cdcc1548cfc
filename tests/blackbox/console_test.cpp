// The console as the sysop sees it: a pseudo-terminal on standard input and
// output. Raw mode while the door runs, settings back afterwards, keys typed
// on the console, window titles.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "harness.h"
#include "pty_harness.h"

namespace {

const char kHexJs[] =
    "function hex(s) { if (s === null) return 'null'; var o = '';"
    " for (var i = 0; i < s.length; i++) { var c = s.charCodeAt(i); o += (c < 16 ? '0' : '') + c.toString(16); }"
    " return o; }\n";

struct Console : testing::Test {
    TempInstall inst;
    PtyProcess pty;

    void SetUp() override { inst.write_file("door.js", "// door\n"); }
    void start(const std::string& lib, std::vector<std::string> args = {}, std::vector<int> fds = {}) {
        inst.write_lib(kHexJs + lib);
        RunOptions o;
        o.args = std::move(args);
        o.args.push_back("door.js");
        o.cwd = inst.dir();
        o.inherit_fds = std::move(fds);
        pty.start(inst.exe(), o);
    }
};

}  // namespace

TEST_F(Console, RawWhileRunningRestoredOnEveryExit) {
    const struct {
        const char* name;
        const char* tail;  // runs after the door has seen a key
        int exit_code;
    } cases[] = {
        {"normal end", "4", 4},
        {"runtime error", "throw 'x'", 2},
        {"engine fatal error",
         "var e = {}; Object.defineProperty(e, 'stack', {get: function () { throw 1; }}); throw e;", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PtyProcess pty;
        const termios before = pty.settings();
        inst.write_lib(kHexJs + std::string("__n.local('ready'); __n.cread(20000);\n") + c.tail);
        RunOptions o;
        o.args = {"door.js"};
        o.cwd = inst.dir();
        pty.start(inst.exe(), o);
        ASSERT_NE(std::string::npos, pty.read_until("ready").find("ready"));
        const termios raw = pty.settings();
        EXPECT_EQ(0u, raw.c_lflag & (ICANON | ECHO | ISIG | IEXTEN));
        EXPECT_EQ(0u, raw.c_iflag & (ICRNL | IXON | BRKINT));
        EXPECT_EQ(unsigned(OPOST | ONLCR), raw.c_oflag & (OPOST | ONLCR));
        EXPECT_EQ(1, raw.c_cc[VMIN]);
        pty.type("k");
        RunResult r = pty.finish();
        EXPECT_EQ(c.exit_code, r.exit_code);
        EXPECT_TRUE(same_settings(before, pty.settings()));
    }
    // Missing runtime library: the console was opened, so it is put back too.
    std::remove(inst.path("lib/qova.js").c_str());
    PtyProcess pty;
    const termios before = pty.settings();
    RunOptions o;
    o.args = {"door.js"};
    o.cwd = inst.dir();
    pty.start(inst.exe(), o);
    EXPECT_EQ(1, pty.finish().exit_code);
    EXPECT_TRUE(same_settings(before, pty.settings()));
}

TEST_F(Console, EndedBySignalRestoresTheConsole) {
    // A door that waits ends as for a lost carrier; one that never looks is
    // ended by the watchdog (SIGTERM) or at once by a second signal (SIGHUP).
    const struct {
        int sig;
        const char* lib;
        bool twice;
        int want_exit;    // -1: ended by the signal
    } cases[] = {
        {SIGTERM, "__n.local('ready'); __n.cread(20000) === null ? 5 : 6", false, 5},
        {SIGHUP, "__n.local('ready'); __n.cread(20000) === null ? 5 : 6", false, 5},
        {SIGTERM, "__n.local('ready'); for (;;) {}", false, -1},
        {SIGHUP, "__n.local('ready'); for (;;) {}", true, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.sig) + " " + c.lib);
        PtyProcess pty;
        const termios before = pty.settings();
        inst.write_lib(c.lib);
        RunOptions o;
        o.args = {"door.js"};
        o.cwd = inst.dir();
        pty.start(inst.exe(), o);
        ASSERT_NE(std::string::npos, pty.read_until("ready").find("ready"));
        ::kill(pty.pid(), c.sig);
        if (c.twice) {
            usleep(100000);
            ::kill(pty.pid(), c.sig);
        }
        RunResult r = pty.finish();
        if (c.want_exit >= 0) {
            EXPECT_TRUE(r.exited);
            EXPECT_EQ(c.want_exit, r.exit_code);
        } else {
            EXPECT_EQ(c.sig, r.signal);
        }
        EXPECT_TRUE(same_settings(before, pty.settings()));
    }
}

TEST_F(Console, KeysReachTheDoorUntranslated) {
    start("__n.local('ready'); for (var i = 0; i < 3; i++) __n.local('<' + hex(__n.cread(20000)) + '>\\n'); 0");
    pty.read_until("ready");
    const struct {
        std::string key;
        std::string shown;  // "\n" is shown as CR LF
    } keys[] = {
        {"\x03", "<03>\r\n"},       // Ctrl-C is a key, not a signal
        {"\r", "<0d>\r\n"},         // Enter stays CR
        {"\x1b[A", "<1b5b41>\r\n"}, // cursor up
    };
    for (const auto& k : keys) {
        pty.type(k.key);
        EXPECT_EQ(k.shown, pty.read_until(k.shown));  // nothing typed is echoed
    }
    RunResult r = pty.finish();
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(0, r.exit_code);
}

TEST_F(Console, KeyEndsARemoteWaitAndComesBeforeSocketInput) {
    SocketPair pair;
    inst.write_file("DOOR32.SYS", door32_for_socket(pair.theirs));
    // A key and socket input both waiting when the door starts: the key comes first.
    pty.type("k");
    write_all(pair.mine, "s");
    start("var a = __n.cread(20000), b = __n.cread(20000); __n.local('<' + hex(a) + hex(b) + '>');"
          "var c = __n.cread(20000); __n.local('<' + hex(c) + '>'); 0",
          {}, {pair.theirs});
    pair.close_theirs();
    EXPECT_NE(std::string::npos, pty.read_until("<6b73>").find("<6b73>"));
    // The door now waits on the socket; a console key ends that wait.
    pty.type("1");
    EXPECT_NE(std::string::npos, pty.read_until("<31>").find("<31>"));
    RunResult r = pty.finish();
    EXPECT_EQ(0, r.exit_code);
    EXPECT_EQ("", read_all(pair.mine));
}

TEST_F(Console, KeysStillReadAfterHangup) {
    pty.type("q");  // typed before the door starts, so it is waiting on the console
    start("__n.hangup(); var a = __n.cread(20000), b = __n.cread(20000); __n.local('<' + hex(a) + ' ' + hex(b) + '>'); 0");
    RunResult r = pty.finish();
    EXPECT_EQ(0, r.exit_code);
    // The key first; then no waiting once the carrier is gone.
    EXPECT_NE(std::string::npos, r.out.find("<71 null>")) << r.out;
}

TEST_F(Console, Title) {
    const struct {
        std::vector<std::string> args;
        std::string shown;
    } cases[] = {
        {{}, "\x1b]0;T\xC3\xA9\a|"},
        {{"-N"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.size());
        PtyProcess pty;
        inst.write_lib(kHexJs + std::string("__n.title('T\\x82'); __n.local('|'); 0"));
        RunOptions o;
        o.args = c.args;
        o.args.push_back("door.js");
        o.cwd = inst.dir();
        pty.start(inst.exe(), o);
        RunResult r = pty.finish();
        EXPECT_EQ(0, r.exit_code);
        EXPECT_EQ(c.shown, r.out);
    }
}
