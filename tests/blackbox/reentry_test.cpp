// Natives called again from finalizers while they are handing over a result,
// and engine allocations that fail one by one. A door calls every native in
// loops with results of every shape (text with bytes above 0x7F, long lines,
// arrays, null) while finalizers that call every native fire inside the
// engine's allocations; every result is checked by the door itself.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "net_helpers.h"

namespace {

std::string repeat(const std::string& s, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += s;
    return out;
}

const std::string kCallerText = repeat("input \xe9\xfc ", 300);

// Echoes every connection back to its sender until the sender closes.
class EchoServer {
public:
    EchoServer() : acceptor_([this] { serve(); }) {}
    ~EchoServer() {
        stop_ = true;
        acceptor_.join();
        for (std::thread& t : echoes_) t.join();
    }
    int port() const { return listener_.port; }

private:
    void serve() {
        while (!stop_) {
            int fd = listener_.accept_one(100);
            if (fd < 0) continue;
            echoes_.emplace_back([fd] {
                char buf[4096];
                ssize_t got;
                while ((got = read(fd, buf, sizeof buf)) > 0)
                    if (write(fd, buf, size_t(got)) != got) break;
                close(fd);
            });
        }
    }
    Listener listener_;
    std::atomic<bool> stop_{false};
    std::vector<std::thread> echoes_;
    std::thread acceptor_;
};

std::string door_source() {
    std::ifstream in(std::string(QOVA_SOURCE_DIR) + "/tests/blackbox/reentry_door.js", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Reentry : testing::Test {
    explicit Reentry(const std::string& exe = QOVA_EXE) : inst(exe) {}

    void SetUp() override {
        const std::string a = "caf\xe9 ";
        inst.write_file("door.js", "// door\n");
        inst.write_file("data/text.txt", "short \xe9\xfc line\nL" + repeat(a, 2000) + "\ntail \xfc");
        inst.write_file("data/big.bin", repeat(a, 20000));
        inst.write_file("data/other.txt", "other \xfc\xe9\n" + std::string(5000, 'M') + "\xe9");
        for (int i = 0; i < 30; ++i)
            inst.write_file("data/names/" + std::string(150, 'N') + "\xe9" + std::to_string(i), "");
        for (int i = 0; i < 20; ++i)
            inst.write_file("data/others/" + std::string(150, 'N') + "\xfc" + std::to_string(i), "");
    }

    // Runs the door as a telnet caller's door with the given settings.
    RunResult run_door(bool walk, int rounds, const std::vector<std::string>& env = {}) {
        inst.write_lib("var D = '" + inst.path("data") + "', PORT = " + std::to_string(echo.port()) +
                       ", REFUSED = " + std::to_string(refusing.port) + ", WALK = " + (walk ? "true" : "false") +
                       ", ROUNDS = " + std::to_string(rounds) + ", CALLER_TEXT = '" + kCallerText + "';\n" +
                       door);
        std::remove(inst.path("QOVA.LOG").c_str());
        SocketPair pair;
        write_all(pair.mine, kCallerText);
        inst.write_file("DOOR32.SYS", door32_for_socket(pair.theirs));
        RunOptions o;
        o.args = {"-R", "-N", "door.js"};
        o.inherit_fds = {pair.theirs};
        o.env = {"QOVA_TORTURE=\xe9t\xe9", "QOVA_OTHER=\xfc\xfc"};
        o.env.insert(o.env.end(), env.begin(), env.end());
        o.timeout_ms = 60000;
        Process p;
        p.start(inst.exe(), o);
        pair.close_theirs();
        std::thread drain([&] { read_all(pair.mine, 60000); });
        RunResult r = p.finish();
        drain.join();
        return r;
    }

    TempInstall inst;
    EchoServer echo;
    RefusingPort refusing;
    const std::string door = door_source();
};

bool sanitizer_report(const std::string& out) {
    return out.find("Sanitizer") != std::string::npos || out.find("runtime error") != std::string::npos;
}

}  // namespace

TEST_F(Reentry, FinalizersCallingEveryNativeLeaveEveryResultRight) {
    RunResult r = run_door(false, 30);
    EXPECT_TRUE(r.exited) << r.out;
    EXPECT_EQ(0, r.exit_code) << r.out << inst.log();
    EXPECT_FALSE(sanitizer_report(r.out)) << r.out;
    const std::string log = inst.log();
    EXPECT_EQ(std::string::npos, log.find("BAD")) << log;
    // The finalizers did run, many times over.
    size_t at = log.find("fins ");
    ASSERT_NE(std::string::npos, at) << log;
    EXPECT_GT(std::stoi(log.substr(at + 5)), 100) << log;
}

namespace {

struct AllocationWalk : Reentry {
    AllocationWalk() : Reentry(QOVA_FAILALLOC_EXE) {}
};

}  // namespace

// A single failed allocation makes the engine collect garbage and run
// finalizers right there; failing every few allocations puts finalizers
// inside every native's hand-over, and every result must still be right.
TEST_F(AllocationWalk, FinalizersAtEveryFewAllocationsLeaveEveryResultRight) {
    for (const char* every : {"%7", "%23"}) {
        SCOPED_TRACE(every);
        RunResult r = run_door(false, 10, {std::string("QOVA_FAIL_ALLOC=") + every});
        EXPECT_TRUE(r.exited) << r.out;
        EXPECT_EQ(0, r.exit_code) << r.out << inst.log();
        EXPECT_FALSE(sanitizer_report(r.out)) << r.out;
        EXPECT_EQ(std::string::npos, inst.log().find("BAD")) << inst.log();
    }
}

// Every run ends with a native's failure value, an engine error the door
// catches (4) or reports (2), or the fatal handler's exit 3; never a signal,
// a sanitizer report, a hang or a wrong result (5).
TEST_F(AllocationWalk, EveryFailedAllocationEndsCleanly) {
    RunResult counting = run_door(true, 2, {"QOVA_FAIL_ALLOC=0"});
    ASSERT_EQ(0, counting.exit_code) << counting.out << inst.log();
    const std::string mark = "qova: ";
    size_t at = counting.out.rfind(mark);
    ASSERT_NE(std::string::npos, at) << counting.out;
    const long long total = std::stoll(counting.out.substr(at + mark.size()));
    ASSERT_GT(total, 1000);

    // A bounded number of points spread over the whole run, each failed once
    // (the engine collects garbage, finalizers included, and tries again)
    // and failed in a burst long enough to raise an engine error.
    const int kPoints = 24;
    int seen[6] = {};
    for (int k = 0; k < kPoints; ++k) {
        const long long nth = 1 + (total - 1) * k / (kPoints - 1);
        for (const char* mode : {"", ":3000"}) {
            const std::string setting = "QOVA_FAIL_ALLOC=" + std::to_string(nth) + mode;
            SCOPED_TRACE(setting);
            RunResult r = run_door(true, 2, {setting});
            ASSERT_TRUE(r.exited) << "signal " << r.signal << (r.timed_out ? " (timed out)" : "") << "\n" << r.out;
            ASSERT_FALSE(sanitizer_report(r.out)) << r.out;
            const int code = r.exit_code;
            const bool heap_refused = code == 1 && inst.log().find("Unable to create JS heap") != std::string::npos;
            ASSERT_TRUE(code == 0 || code == 2 || code == 3 || code == 4 || heap_refused)
                << "exit " << code << "\n" << r.out << inst.log();
            if (code >= 0 && code < 6) ++seen[code];
        }
    }
    std::printf("exits: 0:%d 2:%d 3:%d 4:%d\n", seen[0], seen[2], seen[3], seen[4]);
    // The walk reached both ends: runs that finished and runs that failed.
    EXPECT_GT(seen[0], 0);
    EXPECT_GT(seen[2] + seen[3] + seen[4], 0);
}
