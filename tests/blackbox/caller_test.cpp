// The caller link as a BBS sees it: a socket pair whose one end the door
// inherits through DOOR32.SYS, standard output as the local sysop screen.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "harness.h"

namespace {

// Script helper: the bytes of a string as lower-case hex pairs.
const char kHexJs[] =
    "function hex(s) { if (s === null) return 'null'; var o = '';"
    " for (var i = 0; i < s.length; i++) { var c = s.charCodeAt(i); o += (c < 16 ? '0' : '') + c.toString(16); }"
    " return o; }\n";

// Echoes every chunk back as <hex> until the carrier is gone, then shows all
// input on the local screen.
const char kEchoJs[] =
    "var all = '';\n"
    "for (;;) { var r = __n.cread(20000); if (r === null) break; all += r; __n.cwrite('<' + hex(r) + '>'); }\n"
    "__n.local('all=' + hex(all)); 0\n";

std::string hex(const std::string& s) {
    std::string o;
    char b[3];
    for (unsigned char c : s) {
        std::snprintf(b, sizeof b, "%02x", c);
        o += b;
    }
    return o;
}

// Starts the door on one end of `pair`; the test keeps only its own end.
void start_door(Process& proc, TempInstall& inst, SocketPair& pair, const std::string& lib,
                std::vector<std::string> args = {}) {
    inst.write_file("door.js", "// door\n");
    inst.write_file("DOOR32.SYS", door32_for_socket(pair.theirs));
    inst.write_lib(kHexJs + lib);
    RunOptions o;
    o.args = std::move(args);
    o.args.push_back("door.js");
    o.inherit_fds = {pair.theirs};
    proc.start(inst.exe(), o);
    pair.close_theirs();
}

void close_mine(SocketPair& pair) {
    close(pair.mine);
    pair.mine = -1;
}

struct Caller : testing::Test {
    TempInstall inst;
    SocketPair pair;
    Process proc;

    void start(const std::string& lib, std::vector<std::string> args = {}) {
        start_door(proc, inst, pair, lib, std::move(args));
    }
    RunResult run(const std::string& lib, std::vector<std::string> args = {}) {
        start(lib, std::move(args));
        return proc.finish();
    }
};

}  // namespace

TEST(CallerOutput, IacDoubledInTelnetModeOnly) {
    const struct {
        std::vector<std::string> args;
        std::string sent;
        std::string screen;
    } cases[] = {
        {{}, "A\xFF\xFF" "Bundefined", "A\xC2\xA0" "Bundefined"},
        {{"-R"}, "A\xFF" "Bundefined", "A\xC2\xA0" "Bundefined"},
        {{"-N"}, "A\xFF\xFF" "Bundefined", ""},
        {{"-N", "-R"}, "A\xFF" "Bundefined", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        TempInstall inst;
        SocketPair pair;
        Process proc;
        // An empty string writes nothing anywhere; no argument writes "undefined".
        start_door(proc, inst, pair, "__n.cwrite(''); __n.cwrite('A\\xffB'); __n.cwrite(); 0", c.args);
        RunResult r = proc.finish();
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(0, r.exit_code);
        EXPECT_EQ(hex(c.sent), hex(read_all(pair.mine)));
        EXPECT_EQ(c.screen, r.out);
    }
}

TEST_F(Caller, LargeOutputToANonBlockingSocketArrivesWhole) {
    // 1 MiB with every fourth byte 0xFF, far more than the socket buffer holds:
    // the door has to wait for room again and again.
    int flags = fcntl(pair.theirs, F_GETFL);
    fcntl(pair.theirs, F_SETFL, flags | O_NONBLOCK);
    start("var s = 'ab\\xffc'; for (var i = 0; i < 16; i++) s += s; for (var k = 0; k < 4; k++) __n.cwrite(s);"
          "__n.online() ? 0 : 9",
          {"-N"});
    std::string got = read_all(pair.mine, 30000);
    RunResult r = proc.finish();
    EXPECT_EQ(0, r.exit_code);
    std::string unit = "ab\xFF\xFF" "c";
    ASSERT_EQ(4u * 65536 * unit.size(), got.size());
    for (size_t i = 0; i < got.size(); i += unit.size()) {
        ASSERT_EQ(unit, got.substr(i, unit.size())) << "at " << i;
    }
}

// Writes after the first of a burst are gathered; whatever leaves them, the
// caller gets every byte once, in the order written: around a program that
// writes to the socket itself, a write larger than the gathering buffer, a
// doubled 0xFF, a hang-up, and the end of the door.
TEST_F(Caller, GatheredOutputKeepsItsOrder) {
    const std::string fd = std::to_string(pair.theirs);
    start("__n.cwrite('one'); __n.cwrite('two');"
          "var big = 'x'; while (big.length < 20000) big += big; __n.cwrite(big.substring(0, 20000));"
          "__n.cwrite('\\xff'); __n.exec('printf three >&" + fd + "');"
          "__n.cwrite('four'); __n.cwrite('five'); __n.hangup(); __n.cwrite('six');"
          "__n.online() ? 9 : 0",
          {"-N"});
    std::string got = read_all(pair.mine, 30000);
    RunResult r = proc.finish();
    EXPECT_EQ(0, r.exit_code);
    const std::string want = "onetwo" + std::string(20000, 'x') + "\xFF\xFF" "threefourfive";
    const auto diff = std::mismatch(want.begin(), want.end(), got.begin(), got.end());
    EXPECT_TRUE(want == got) << got.size() << " bytes, the first wrong one at " << (diff.first - want.begin());
}

// The tail of a burst reaches the caller while the door computes without
// calling anything that waits: if it waited for the door's next wait, the
// door would never see "go".
TEST_F(Caller, GatheredOutputLeavesWhileTheDoorComputes) {
    start("__n.cwrite('a'); __n.cwrite('b'); __n.cwrite('c');"
          "while (!__n.exists('go')) {}"
          "__n.cwrite('done'); 0",
          {"-N"});
    std::string first = read_until(pair.mine, "abc", 15000);
    inst.write_file("go", "");
    std::string rest = read_all(pair.mine, 15000);
    RunResult r = proc.finish();
    EXPECT_EQ("abc", first);
    EXPECT_EQ("done", rest);
    EXPECT_EQ(0, r.exit_code);
}

// Each step is sent only after the door has answered the one before, so the
// reads really split where the steps do.
TEST_F(Caller, InputThroughTheTelnetFilter) {
    const struct {
        std::string send;
        std::string reply;
    } steps[] = {
        {"Hi\xFF\xFB\x01!", "<486921>"},
        {"\r", "<0d>"},
        {"\nx", "<78>"},  // the LF of a CR LF split across two reads and two calls
        {"a\xFF", "<61>"},
        {"\xFD\x01" "b", "<62>"},  // IAC at the end of one read, DO ECHO at the start of the next
        {std::string("\xFF\xFA\x18\x00xterm\xFF\xF0", 11), ""},  // commands only: cread goes on waiting
        {"z", "<7a>"},
        {"\xFF\xFF", "<ff>"},
        {std::string("\r\0", 2), "<0d>"},
        {"\n", "<0a>"},  // a bare LF passes
        {"\r\xFF\xF1\n", "<0d>"},
    };
    start(kEchoJs);
    std::string all;
    for (const auto& s : steps) {
        SCOPED_TRACE(hex(s.send));
        write_all(pair.mine, s.send);
        if (s.reply.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        EXPECT_EQ(s.reply, read_until(pair.mine, s.reply));
        all += s.reply.substr(1, s.reply.size() - 2);
    }
    close_mine(pair);
    RunResult r = proc.finish();
    EXPECT_EQ(0, r.exit_code);
    // The local screen shows the replies, then everything the door took in.
    EXPECT_EQ("all=" + all, r.out.substr(r.out.rfind("all=")));
}

TEST_F(Caller, RawModePassesEveryByte) {
    std::string in("\xFF\xFB\x01\r\n\xFF\xFF\r\0x\xFF", 11);
    start(kEchoJs, {"-R"});
    write_all(pair.mine, in);
    // The replies may come in several chunks; wait until they cover all input.
    std::string replies;
    for (int i = 0; i < 100 && replies != hex(in); ++i) {
        for (char c : read_until(pair.mine, ">", 100)) {
            if (c != '<' && c != '>') replies += c;
        }
    }
    EXPECT_EQ(hex(in), replies);
    close_mine(pair);
    RunResult r = proc.finish();
    EXPECT_EQ(0, r.exit_code);
    EXPECT_EQ("all=" + hex(in), r.out.substr(r.out.rfind("all=")));
}

TEST(CallerLoss, SeenThroughOnlineAndCread) {
    const struct {
        const char* name;
        std::string peer_sends;  // just before the peer closes
        const char* lib;
        const char* screen;
    } cases[] = {
        {"peer closes while cread waits", "",
         "var r = __n.cread(20000); __n.local(hex(r) + ' ' + __n.online() + ' ' + hex(__n.cread(20000))); 0",
         "null false null"},
        {"first send after the peer closed", "c",
         "var r = __n.cread(20000); var before = __n.online(); __n.cwrite('hello'); __n.cwrite('again');"
         "__n.local(hex(r) + ' ' + before + ' ' + __n.online()); 0",
         "helloagain63 true false"},  // the local screen still shows what failed to send
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempInstall inst;
        SocketPair pair;
        Process proc;
        start_door(proc, inst, pair, c.lib);
        // Data sent before the close still arrives first; the end of stream follows it.
        write_all(pair.mine, c.peer_sends);
        close_mine(pair);
        RunResult r = proc.finish();
        ASSERT_TRUE(r.exited) << "signal " << r.signal;  // never SIGPIPE
        EXPECT_EQ(0, r.exit_code);
        EXPECT_EQ(c.screen, r.out);
    }
}

TEST_F(Caller, HangupDropsTheCallerButKeepsTheLocalScreen) {
    write_all(pair.mine, "waiting input");
    RunResult r = run(
        "var before = __n.online(); __n.hangup();"
        "__n.local(before + ' ' + __n.online() + ' ' + hex(__n.cread(20000)) + ' '); __n.cwrite('x'); 0");
    EXPECT_EQ(0, r.exit_code);
    EXPECT_EQ("true false null x", r.out);
    EXPECT_EQ("", read_all(pair.mine));  // nothing was sent
}

TEST_F(Caller, ZeroOrNegativeTimeoutMakesOnePass) {
    // Arguments that read as 0 or wrap to a negative number make a single pass,
    // which still picks up input that is already waiting.
    write_all(pair.mine, "q");
    RunResult r = run(
        "var got = [__n.cread(0), __n.cread(), __n.cread(-5), __n.cread('100'), __n.cread(4294967295),"
        " __n.cread(NaN), __n.cread(2147483648)];"
        "__n.local(got.map(hex).join(',')); 0");
    EXPECT_EQ(0, r.exit_code);
    EXPECT_EQ("71,,,,,,", r.out);
}

TEST_F(Caller, SocketKeepsItsOwnReceiveTimeoutForCommandsAndAfterTheDoor) {
    // A read with a time-out may bound the receive on the socket itself; a
    // command the door runs, and the BBS afterwards, must find the socket as
    // the BBS left it: here a blocking read that waits as long as it takes.
    const int kept = dup(pair.theirs);
    ASSERT_GE(kept, 0);
    const std::string fd = std::to_string(pair.theirs);
    start("__n.cread(50); __n.cwrite('R');"
          "__n.local('command ' + __n.exec('head -c 1 <&" + fd + " | grep -q x')); 0");
    EXPECT_EQ("R", read_until(pair.mine, "R"));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));  // well past the door's 50 ms
    write_all(pair.mine, "x");
    RunResult r = proc.finish();
    EXPECT_EQ(0, r.exit_code);
    EXPECT_EQ("Rcommand 0", r.out);
    timeval tv{1, 1};
    socklen_t len = sizeof tv;
    ASSERT_EQ(0, getsockopt(kept, SOL_SOCKET, SO_RCVTIMEO, &tv, &len));
    EXPECT_EQ(0, tv.tv_sec);
    EXPECT_EQ(0, tv.tv_usec);
    close(kept);
}

TEST_F(Caller, DescriptorThatIsNotOpenDropsTheCarrier) {
    const struct {
        const char* lib;
        const char* screen;
    } cases[] = {
        {"__n.local(hex(__n.cread(20000)) + ' ' + __n.online()); 0", "null false"},
        {"__n.cwrite('a'); __n.local(__n.online() + ' ' + hex(__n.cread(20000))); 0", "afalse null"},
    };
    inst.write_file("door.js", "");
    inst.write_file("DOOR32.SYS", door32_for_socket(987));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lib);
        inst.write_lib(kHexJs + std::string(c.lib));
        RunResult r = inst.run({"door.js"});
        EXPECT_EQ(0, r.exit_code);
        EXPECT_EQ(c.screen, r.out);
    }
}

TEST_F(Caller, SocketDescriptorAbove1024) {
    rlimit lim{};
    getrlimit(RLIMIT_NOFILE, &lim);
    if (lim.rlim_max != RLIM_INFINITY && lim.rlim_max < 1600) GTEST_SKIP() << "descriptor limit too low";
    lim.rlim_cur = lim.rlim_max == RLIM_INFINITY ? 4096 : std::min<rlim_t>(lim.rlim_max, 4096);
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &lim));
    int high = fcntl(pair.theirs, F_DUPFD_CLOEXEC, 1500);
    ASSERT_GE(high, 1500);
    close(pair.theirs);
    pair.theirs = high;
    start(kEchoJs, {"-N"});
    write_all(pair.mine, "ping");
    EXPECT_EQ("<70696e67>", read_until(pair.mine, ">"));
    write_all(pair.mine, "\r\n");
    EXPECT_EQ("<0d>", read_until(pair.mine, ">"));
    close_mine(pair);
    EXPECT_EQ(0, proc.finish().exit_code);
}

TEST(LocalCaller, ConsoleIsTheCaller) {
    TempInstall inst;
    inst.write_file("door.js", "");
    const struct {
        std::vector<std::string> args;
        const char* screen;
    } cases[] = {
        {{"door.js"}, "hi|true||yes|false|null"},
        {{"-N", "door.js"}, ""},
    };
    // Standard input is not a terminal here, so cread waits out its timeout.
    inst.write_lib(std::string(kHexJs) +
                   "__n.cwrite('hi'); var on = __n.online(); var t = Date.now(); var r = __n.cread(300);"
                   "var waited = Date.now() - t >= 290 ? 'yes' : 'no ' + (Date.now() - t); __n.hangup();"
                   "__n.local(['', on, hex(r), waited, __n.online(), hex(__n.cread(20000))].join('|')); 0");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.size());
        RunResult r = inst.run(c.args);
        EXPECT_EQ(0, r.exit_code);
        EXPECT_EQ(c.screen, r.out);
    }
}
