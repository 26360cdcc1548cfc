// Doors run as a BBS runs them on a pseudo-terminal ("stdio doors"): the
// console is the caller, the console switch that sends it the door's CP437
// bytes unchanged, and a DOOR32.SYS of type 2 that names a terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "harness.h"
#include "pty_harness.h"

namespace {

struct StdioDoor : testing::Test {
    TempInstall inst;
    void SetUp() override { inst.write_file("door.js", "// door\n"); }
    RunResult run_on_pty(std::vector<std::string> args, std::vector<int> fds = {}, const std::string& keys = "",
                         const std::string& wait_for = "") {
        PtyProcess pty;
        const termios before = pty.settings();
        RunOptions o;
        o.args = std::move(args);
        o.args.push_back("door.js");
        o.cwd = inst.dir();
        o.inherit_fds = std::move(fds);
        pty.start(inst.exe(), o);
        std::string seen;
        if (!wait_for.empty()) seen = pty.read_until(wait_for);
        if (!keys.empty()) pty.type(keys);
        RunResult r = pty.finish();
        r.out = seen + r.out;
        EXPECT_TRUE(same_settings(before, pty.settings()));
        return r;
    }
};

}  // namespace

TEST_F(StdioDoor, ConsoleSwitchSendsTheDoorsBytesUnchanged) {
    // Line ends too: the terminal's output processing would make CR LF into
    // CR CR LF on the BBS's side of a pseudo-terminal.
    inst.write_lib("__n.cwrite('\\xc9\\xcd\\xbb\\xb0\\xff|\\r\\n\\n'); __n.local('\\x82'); 0");
    const struct {
        std::vector<std::string> args;
        std::string shown;
    } cases[] = {
        {{}, "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97\xE2\x96\x91\xC2\xA0|\r\r\n\r\n\xC3\xA9"},
        {{"-C"}, "\xC9\xCD\xBB\xB0\xFF|\r\n\n\x82"},
        {{"-cp437", "-L"}, "\xC9\xCD\xBB\xB0\xFF|\r\n\n\x82"},  // known by its second letter, either case
        {{"-C", "-N"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown.size());
        RunResult r = run_on_pty(c.args);
        EXPECT_EQ(0, r.exit_code);
        EXPECT_EQ(c.shown, r.out);
    }
}

TEST_F(StdioDoor, ConsoleSwitchLeavesTheSocketCallerAlone) {
    SocketPair pair;
    inst.write_file("DOOR32.SYS", door32_for_socket(pair.theirs));
    inst.write_lib("__n.cwrite('\\xc9\\xff'); 0");
    RunResult r = run_on_pty({"-C"}, {pair.theirs});
    pair.close_theirs();
    EXPECT_EQ(0, r.exit_code);
    EXPECT_EQ("\xC9\xFF", r.out);                    // the console copy, undoubled
    EXPECT_EQ("\xC9\xFF\xFF", read_all(pair.mine));  // telnet as before
}

TEST_F(StdioDoor, Type2NamingATerminalRunsOnTheConsole) {
    // The door shows whether it is local, then echoes one key as the caller.
    inst.write_lib(
        "var info = JSON.parse(__qova_info); __n.cwrite('local=' + info.local + ' ready\\r\\n');"
        "var k = __n.cread(20000); __n.cwrite('<' + k + '> online=' + __n.online()); 0");
    for (const char* fd : {"0", "1"}) {
        SCOPED_TRACE(fd);
        std::remove(inst.path("QOVA.LOG").c_str());
        std::string d32 = door32_for_socket(0);
        d32.replace(d32.find("\r\n0\r\n") + 2, 1, fd);
        inst.write_file("DOOR32.SYS", d32);
        RunResult r = run_on_pty({}, {}, "x", "ready");
        EXPECT_EQ(0, r.exit_code);
        EXPECT_NE(std::string::npos, r.out.find("local=true ready")) << r.out;
        EXPECT_NE(std::string::npos, r.out.find("<x> online=true")) << r.out;
        EXPECT_NE(std::string::npos, inst.log().find(std::string("Descriptor ") + fd +
                                                     " in the dropfile is a terminal, not a socket: the console is "
                                                     "the caller"))
            << inst.log();
    }
}

TEST_F(StdioDoor, Type2NamingAnotherDescriptorKeepsTheSocketPath) {
    // A descriptor that is neither a terminal nor a socket: the first send fails
    // and the carrier drops, as with any wrong dropfile; the log says what it is.
    int file = open(inst.path("door.js").c_str(), O_RDONLY);
    ASSERT_GE(file, 0);
    inst.write_file("DOOR32.SYS", door32_for_socket(file));
    inst.write_lib("var info = JSON.parse(__qova_info); __n.cwrite('x');"
                   "__n.local('local=' + info.local + ' online=' + __n.online()); 0");
    RunResult r = run_on_pty({}, {file});
    close(file);
    EXPECT_EQ(0, r.exit_code);
    EXPECT_EQ("xlocal=false online=false", r.out);
    EXPECT_EQ("Dropfile socket " + std::to_string(file) +
                  " is not a socket but a regular file; the carrier drops at the door's first read or write\n",
              inst.log());
}
