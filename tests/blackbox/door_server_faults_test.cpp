// The door server when callers and doors misbehave: a caller who stops
// reading, one who floods input and ones who drop half way through the
// rlogin request never hold up another caller's echo or keep a node; a door
// that crashes, one that hangs once its caller has gone and one killed with
// SIGKILL each give their node back. The callers are a linked system's rlogin
// callers, whom the server relays, so each of these passes through its loop.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "bbs_harness.h"

namespace {

using Clock = std::chrono::steady_clock;

// Echoes each key as <key>; B sends 1 MiB.
const char kEchoDoor[] =
    "writeln('ready on node ' + user.node);\n"
    "for (;;) {\n"
    "  var k = getkey();\n"
    "  if (k === 'B') { var s = ''; for (var i = 0; i < 1024; i++) s += 'x'; for (var j = 0; j < 1024; j++) send(s); }\n"
    "  else send('<' + k + '>');\n"
    "}\n";
const char kCrashDoor[] = "writeln('ready on node ' + user.node);\ngetkey();\nthrow new Error('boom');\n";
// Never looks at its caller again, so never learns that the caller has
// gone: the engine's own sleep, which (unlike the library's) asks nothing.
const char kHangDoor[] = "writeln('ready on node ' + user.node);\nfor (;;) native.sleep(100);\n";

const char kSecret[] = "s3cret pass";

struct DoorServerFaults : testing::Test {
    TempInstall inst;

    void SetUp() override {
        add_bbs_and_doors(inst);
        inst.write_file("doors/echo.js", kEchoDoor);
        inst.write_file("doors/crash.js", kCrashDoor);
        inst.write_file("doors/hang.js", kHangDoor);
        const std::string hash = hash_secret_with(inst, kSecret);
        ASSERT_NE("", hash) << "qova-bbs --hash-secret printed no hash";
        // Doors never run as root: a server started as root hands them to
        // an unprivileged user, who must be able to read the install.
        const std::string run_as = run_as_line_for(inst);
        inst.write_file("server.toml",
                        "[server]\nnodes_dir = \"nodes\"\n" + run_as +
                            "[[listen]]\nprotocol = \"rlogin\"\naddress = \"127.0.0.1\"\nport = 0\n"
                            "[[door]]\nname = \"echo\"\nscript = \"doors/echo.js\"\nnodes = 4\n"
                            "[[door]]\nname = \"crash\"\nscript = \"doors/crash.js\"\nnodes = 1\n"
                            "[[door]]\nname = \"hang\"\nscript = \"doors/hang.js\"\nnodes = 1\n"
                            "[[system]]\nname = \"East BBS\"\ntag = \"EAST\"\naddresses = [\"127.0.0.1\"]\n"
                            "secret_hash = \"" + hash + "\"\nmax_callers = 20\n");
    }

    static std::string request(const std::string& name, const std::string& door) {
        return std::string(1, '\0') + name + '\0' + kSecret + '\0' + "xtrn=" + door + "/38400" + '\0';
    }

    // An rlogin caller of East BBS in `door`, waiting for the door's first line.
    static std::unique_ptr<TelnetClient> caller(int port, const std::string& door, bool slow_reader = false) {
        ClientStyle style;
        style.telnet = false;
        style.slow_reader = slow_reader;
        auto c = std::make_unique<TelnetClient>(port, style);
        c->send_raw(request("Caller", door));
        return c;
    }

    // The slowest of `n` echo round trips `pause_ms` apart in ms, or 1000
    // for one that took a second or never came.
    static int64_t slowest_echo(TelnetClient& c, int n, int pause_ms = 0) {
        int64_t slowest = 0;
        for (int i = 0; i < n; ++i) {
            if (i > 0) usleep(useconds_t(pause_ms) * 1000);
            const std::string key(1, char('a' + i % 26));
            const auto t0 = Clock::now();
            c.send_raw(key);
            if (!c.wait_for("<" + key + ">", 1000)) return 1000;
            slowest = std::max<int64_t>(
                slowest, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
        }
        return slowest;
    }

    // Waits for the console line that says `c`'s door has ended.
    static bool door_ended(BbsRun& bbs, const TelnetClient& c) {
        const std::string line = bbs.wait_line(c.address() + " exit code", 8000);
        return !line.empty() || bbs.shows_now(c.address() + " door killed by");
    }
};

TEST_F(DoorServerFaults, CallersWhoStopReadingFloodOrDropHalfWayHoldNoOneUpAndKeepNoNode) {
    BbsRun bbs(inst, {"--config", "server.toml"});
    const int port = bbs.port("rlogin");
    ASSERT_GT(port, 0) << bbs.console();
    auto normal = caller(port, "echo");
    ASSERT_TRUE(normal->wait_for("ready on node 1")) << normal->screen << bbs.console();
    const int64_t before = slowest_echo(*normal, 20);
    EXPECT_LT(before, 1000);

    // The slow reader has its door send 1 MiB and reads none of it: the
    // server holds what its queue takes, and then stops reading that door.
    auto slow = caller(port, "echo", true);
    ASSERT_TRUE(slow->wait_for("ready on node 2")) << slow->screen << bbs.console();
    slow->send_raw("B");
    // The flooder sends as fast as the server takes its keys, reading its
    // echoes on the side; the droppers each send half a request and hang up.
    auto flood = caller(port, "echo");
    ASSERT_TRUE(flood->wait_for("ready on node 3")) << flood->screen << bbs.console();
    std::atomic<bool> stop{false};
    std::atomic<long> flooded{0}, dropped{0};
    std::thread flooder([&] {
        // Its own descriptor: the harness's client is not for two threads.
        const int fd = dup(flood->fd());
        const std::string keys(16384, 'f');
        char sink[65536];
        while (!stop) {
            pollfd p{fd, POLLIN | POLLOUT, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            if (p.revents & POLLIN && recv(fd, sink, sizeof sink, MSG_DONTWAIT) <= 0) break;
            if (p.revents & POLLOUT) {
                const ssize_t n = send(fd, keys.data(), keys.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
                if (n > 0) flooded += n;
            }
        }
        close(fd);
    });
    std::thread droppers([&] {
        const std::string half = request("Dropper", "echo").substr(0, 10);
        while (!stop) {
            ClientStyle raw;
            raw.telnet = false;
            TelnetClient d(port, raw);
            d.send_raw(half);
            d.drop();
            ++dropped;
            usleep(20000);
        }
    });
    // Half a second of echoes while all three go on.
    usleep(100000);
    const int64_t during = slowest_echo(*normal, 20, 25);
    stop = true;
    flooder.join();
    droppers.join();
    EXPECT_LT(during, 1000) << "before the faults the slowest echo took " << before << " ms";
    EXPECT_GT(flooded, 512 * 1024) << "the flood went on throughout, far past what the server holds for a door";
    EXPECT_GT(dropped, 5);
    EXPECT_NE("", bbs.wait_line("hung up before the door started")) << bbs.console();

    // No dropper took a node: the last one is free; the flooder and the
    // slow reader give theirs back when they hang up.
    auto fourth = caller(port, "echo");
    EXPECT_TRUE(fourth->wait_for("ready on node 4")) << fourth->screen << bbs.console();
    slow->drop();
    flood->drop();
    EXPECT_TRUE(door_ended(bbs, *slow)) << bbs.console();
    EXPECT_TRUE(door_ended(bbs, *flood)) << bbs.console();
    auto again2 = caller(port, "echo");
    auto again3 = caller(port, "echo");
    for (TelnetClient* c : {again2.get(), again3.get()})
        EXPECT_NE(-1, c->wait_for_any({"ready on node 2", "ready on node 3"})) << c->screen << bbs.console();
    EXPECT_LT(slowest_echo(*normal, 5), 1000);
}

// One node each: the next caller gets it only once the door's end has been seen.
TEST_F(DoorServerFaults, DoorsThatCrashHangOrAreKilledGiveTheirNodeBack) {
    BbsRun bbs(inst, {"--config", "server.toml"});
    const int port = bbs.port("rlogin");
    ASSERT_GT(port, 0) << bbs.console();

    // The hang takes the server's grace after a drop, so it goes first and
    // the others meanwhile.
    auto hung = caller(port, "hang");
    ASSERT_TRUE(hung->wait_for("ready on node 1")) << hung->screen << bbs.console();
    hung->drop();

    auto crash = caller(port, "crash");
    ASSERT_TRUE(crash->wait_for("ready on node 1")) << crash->screen << bbs.console();
    crash->send_raw("k");
    EXPECT_TRUE(crash->wait_closed()) << "the caller is let go";
    EXPECT_NE("", bbs.wait_line(crash->address() + " exit code 2")) << bbs.console();

    auto killed = caller(port, "echo");
    ASSERT_TRUE(killed->wait_for("ready on node 1")) << killed->screen;
    const std::string started = bbs.wait_line(killed->address() + " echo door started");
    const size_t at = started.find("pid ");
    ASSERT_NE(std::string::npos, at) << started;
    ASSERT_EQ(0, kill(std::stoi(started.substr(at + 4)), SIGKILL));
    EXPECT_TRUE(killed->wait_closed());
    EXPECT_NE("", bbs.wait_line(killed->address() + " door killed by SIGKILL")) << bbs.console();

    EXPECT_NE("", bbs.wait_line(hung->address() + " door still running 5 s after the caller dropped; sending SIGHUP"))
        << bbs.console();
    EXPECT_TRUE(door_ended(bbs, *hung)) << bbs.console();

    for (const char* door : {"crash", "hang", "echo"}) {
        SCOPED_TRACE(door);
        auto next = caller(port, door);
        EXPECT_TRUE(next->wait_for("ready on node 1")) << next->screen << bbs.console();
    }
    EXPECT_EQ(0, bbs.stop());
}

}  // namespace
