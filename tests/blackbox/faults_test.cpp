// Faults a node meets in service, with real processes: a caller who drops in
// the middle of a large write, an engine fatal error with a remote caller and
// a console, and inputs nobody here controls (dropfiles of garbage, door
// scripts that are not UTF-8). Each ends cleanly: no hang, no signal.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <random>
#include <stdexcept>

#include "door_caller.h"
#include "harness.h"
#include "pty_harness.h"

namespace {

const char kFatalMessage[] = "\r\nDoor engine fatal error - returning to the BBS.\r\n";

// A connected TCP pair over loopback: the test keeps `mine` (the caller's
// end), the door inherits `theirs` (the BBS's accepted socket).
struct TcpPair {
    int mine = -1;
    int theirs = -1;
    TcpPair() {
        int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            listen(listener, 1) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error("listen on loopback");
        // Fixed, small buffers: 1 MiB can never fit into the connection at once.
        const int buffer = 65536;
        mine = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        setsockopt(mine, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
        if (connect(mine, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("connect");
        theirs = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        close(listener);
        if (theirs < 0) throw std::runtime_error("accept");
        setsockopt(theirs, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    }
    ~TcpPair() {
        if (mine >= 0) close(mine);
        if (theirs >= 0) close(theirs);
    }
    // Drops the connection the hard way: the door's next send meets a reset.
    void reset() {
        linger l{1, 0};
        setsockopt(mine, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        close(mine);
        mine = -1;
    }
};

// Starts the door on descriptor `fd` with -N (so the 1 MiB does not also go
// to standard output, which the harness reads only at the end).
void start_on(Process& proc, TempInstall& inst, int fd, std::vector<std::string> extra = {}) {
    if (!inst.exists("door.js")) inst.write_file("door.js", "// door\n");
    inst.write_file("DOOR32.SYS", door32_for_socket(fd));
    RunOptions o;
    o.args = {"-N"};
    o.args.insert(o.args.end(), extra.begin(), extra.end());
    o.args.push_back("door.js");
    o.inherit_fds = {fd};
    proc.start(inst.exe(), o);
}

// Waits for the first bytes of the door's output, so the caller drops while
// the door is in the middle of its write.
void await_output(int fd) {
    ASSERT_FALSE(read_until(fd, "a", 10000).empty()) << "the door sent nothing";
}

// 1 MiB of caller output in 64 KiB writes, every fourth byte 0xFF (doubled on
// the wire in telnet mode); stops writing once the carrier is gone.
const char kMegabyteJs[] =
    "var s = 'ab\\xffc'; while (s.length < 65536) s += s; var k = 0;\n"
    "while (k < 16 && __n.online()) { __n.cwrite(s); k++; }\n"
    "__n.log('wrote ' + k + ' online ' + __n.online() + ' read ' + __n.cread(0)); __n.online() ? 1 : 0\n";

// Random bytes, the same for every run.
std::string garbage(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s) c = char(gen() & 0xFF);
    return s;
}

// Random bytes without line ends, ended by LF.
std::string garbage_line(size_t n, uint32_t seed) {
    std::string s = garbage(n, seed);
    for (char& c : s)
        if (c == '\r' || c == '\n') c = '#';
    return s + "\n";
}

// A DOOR32.SYS of communication type 2 whose other ten lines are garbage.
std::string door32_garbage() {
    std::string s = "2\n";
    for (uint32_t line = 2; line <= 11; ++line) s += garbage_line(40, line);
    return s;
}

// The largest resident size of any child this process has waited for, in KiB.
long children_max_rss_kib() {
    rusage ru{};
    getrusage(RUSAGE_CHILDREN, &ru);
    return ru.ru_maxrss;
}

}  // namespace

TEST(CallerDrops, WhileTheDoorWritesAMegabyte) {
    const struct {
        const char* name;
        bool tcp;
        bool non_blocking;
        std::vector<std::string> args;
    } cases[] = {
        {"socket pair, telnet", false, false, {}},
        {"socket pair, non-blocking, raw", false, true, {"-R"}},
        {"TCP reset, telnet", true, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempInstall inst;
        inst.write_lib(kMegabyteJs);
        SocketPair pair;
        std::optional<TcpPair> tcp;
        if (c.tcp) tcp.emplace();
        int& mine = tcp ? tcp->mine : pair.mine;
        int& theirs = tcp ? tcp->theirs : pair.theirs;
        if (c.non_blocking) fcntl(theirs, F_SETFL, fcntl(theirs, F_GETFL) | O_NONBLOCK);
        Process proc;
        start_on(proc, inst, theirs, c.args);
        close(theirs);
        theirs = -1;
        await_output(mine);
        if (tcp) {
            tcp->reset();
        } else {
            close(mine);
            mine = -1;
        }
        RunResult r = proc.finish();
        ASSERT_TRUE(r.exited) << "signal " << r.signal << (r.timed_out ? ", hung" : "");
        EXPECT_EQ(0, r.exit_code) << inst.log();  // the door saw the carrier gone
        std::string log = inst.log();
        EXPECT_NE(std::string::npos, log.find(" online false read null\n")) << log;
        EXPECT_EQ(std::string::npos, log.find("wrote 16 ")) << log;
    }
}

TEST(CallerDrops, WhileADoorSendsThroughTheRuntimeLibrary) {
    TempInstall inst;
    inst.write_lib(real_library());
    inst.write_file("door.js",
                    "var s = 'a'; while (s.length < 65536) s += s;\n"
                    "for (var i = 0; i < 16; i++) send(s);\nlog('all sent');\n");
    SocketPair pair;
    Process proc;
    start_on(proc, inst, pair.theirs);
    pair.close_theirs();
    await_output(pair.mine);
    close(pair.mine);
    pair.mine = -1;
    RunResult r = proc.finish();
    ASSERT_TRUE(r.exited) << "signal " << r.signal << (r.timed_out ? ", hung" : "");
    EXPECT_EQ(4, r.exit_code);
    EXPECT_EQ("Caller dropped carrier in door.js\n", inst.log());
}

TEST(EngineFatal, ReachesTheCallerAndRestoresTheConsole) {
    TempInstall inst;
    inst.write_file("door.js", "// door\n");
    inst.write_lib("__n.cwrite('before');\n"
                   "var e = {}; Object.defineProperty(e, 'stack', {get: function () { throw 1; }}); throw e;\n");
    SocketPair pair;
    inst.write_file("DOOR32.SYS", door32_for_socket(pair.theirs));
    PtyProcess pty;
    const termios before = pty.settings();
    RunOptions o;
    o.args = {"door.js"};
    o.cwd = inst.dir();
    o.inherit_fds = {pair.theirs};
    pty.start(inst.exe(), o);
    pair.close_theirs();
    RunResult r = pty.finish();
    EXPECT_EQ(3, r.exit_code);
    EXPECT_TRUE(same_settings(before, pty.settings()));
    // The caller's screen, then the sysop's (where the terminal adds its CR to each LF).
    EXPECT_EQ(std::string("before") + kFatalMessage, read_all(pair.mine, 5000));
    EXPECT_NE(std::string::npos, r.out.find("before\r\r\nDoor engine fatal error - returning to the BBS.\r\r\n"))
        << r.out;
    EXPECT_EQ(0u, inst.log().find("FATAL (duktape): ")) << inst.log();
}

TEST(GarbageDropfile, RunsOnWhatItCanRead) {
    // The document reaches the door as valid JSON whatever the file held;
    // the door prints the values it relies on.
    const char kShowInfo[] =
        "var i = JSON.parse(__qova_info);\n"
        "__n.local([i.dropfile, i.rows >= 10 && i.rows <= 25, typeof i.full_name, typeof i.number,"
        " i.local].join(' ')); 0\n";
    const struct {
        const char* name;
        std::string content;
        const char* shown;
    } cases[] = {
        {"binary garbage", garbage(4096, 1), "DOOR.SYS true string number true"},
        {"garbage lines after a telnet type", door32_garbage(), "DOOR32.SYS true string number true"},
        {"NUL bytes only", std::string(1000, '\0'), "DOOR.SYS true string number true"},
        {"a UTF-16 mark and odd bytes", "\xFF\xFE" + garbage(301, 3), "DOOR.SYS true string number true"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempInstall inst;
        inst.write_file("door.js", "// door\n");
        inst.write_lib(kShowInfo);
        inst.write_file("DOOR32.SYS", c.content);
        RunResult r = inst.run({"door.js"});
        ASSERT_TRUE(r.exited) << "signal " << r.signal;
        EXPECT_EQ(0, r.exit_code) << inst.log();
        EXPECT_EQ(c.shown, r.out);
    }
}

TEST(GarbageDropfile, HundredMegabytesReadInBoundedMemory) {
    TempInstall inst;
    inst.write_file("door.js", "// door\n");
    inst.write_lib("__n.local(JSON.parse(__qova_info).dropfile); 0");
    RunResult small = inst.run({"door.js"});
    ASSERT_EQ(0, small.exit_code);
    const long base_kib = children_max_rss_kib();
    // 100 MB of random bytes, no sparse file: every page really is there.
    {
        std::string chunk = garbage(1 << 20, 4);
        int fd = ::open(inst.path("DOOR.SYS").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        for (int i = 0; i < 100; ++i) write_all(fd, chunk);
        ::close(fd);
    }
    RunResult r = inst.run({"door.js"});
    ASSERT_TRUE(r.exited) << "signal " << r.signal;
    EXPECT_EQ(0, r.exit_code);
    EXPECT_EQ("DOOR.SYS", r.out);
    // Reading the whole file would cost at least its 100 MB.
    EXPECT_LT(children_max_rss_kib(), base_kib + 32 * 1024);
}

TEST(DoorScriptNotUtf8, TakenByteForByteOrRefusedClearly) {
    const struct {
        const char* name;
        std::string source;
        int exit_code;
        std::string wire;  // what the caller receives
    } cases[] = {
        {"sequence cut off at the end", "send('A\xE2\x95');\n//\xE2", 0, "A\xE2\x95"},
        {"encoded surrogate", "send('\xED\xA0\x80\xC9');", 0, "\xED\xA0\x80\xC9"},
        {"overlong slash", "send('\xC0\xAF');", 0, "\xC0\xAF"},
        {"NUL inside a string", std::string("send('a\0b\xB0');", 13), 0, std::string("a\0b\xB0", 4)},
        {"UTF-16 without a mark", std::string("s\0e\0n\0d\0(\0'\0x\0'\0)\0", 18), 2, ""},
        {"binary garbage", garbage(2048, 5), 2, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CallerSession s;
        TempInstall inst;
        inst.write_lib(real_library());
        inst.write_file("door.js", c.source);
        s.write_dropfile(inst);
        s.start(inst, {"-N", "door.js"});
        RunResult r = s.finish();
        ASSERT_TRUE(r.exited) << "signal " << r.signal;
        EXPECT_EQ(c.exit_code, r.exit_code) << inst.log();
        if (c.exit_code == 0) {
            EXPECT_EQ(c.wire, s.wire);
        } else {
            EXPECT_EQ(0u, inst.log().find("Door error in door.js: SyntaxError")) << inst.log();
            EXPECT_NE(std::string::npos, s.wire.find("this door has run into a problem")) << s.wire;
        }
    }
}
