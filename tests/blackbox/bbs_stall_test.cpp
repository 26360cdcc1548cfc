// The test BBS never waits on one reader: a translated caller who stops
// reading, or a console nobody drains, holds up no other caller.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "bbs_harness.h"

namespace {

// 'b' sends 128 KiB of CP437 (384 KiB in UTF-8) and ends; any other key
// starts an echo of every key until 'q'.
const char kBulkOrEchoDoor[] =
    "writeln('ready');\n"
    "if (getkey() === 'b') {\n"
    "  var s = ''; for (var i = 0; i < 4096; i++) s += '\\xB0';\n"
    "  for (var j = 0; j < 32; j++) send(s);\n"
    "} else {\n"
    "  for (;;) { var c = getkey(); if (c === 'q') break; send('<' + c + '>'); }\n"
    "}\n";

struct BbsStall : testing::Test {
    TempInstall inst;
    void SetUp() override {
        add_bbs_and_doors(inst);
        inst.write_file("doors/bulk_or_echo.js", kBulkOrEchoDoor);
    }
    static void start_echo(TelnetClient& c) {
        ASSERT_TRUE(c.wait_for("ready")) << c.screen;
        c.type("e");
    }
    static bool echoes(TelnetClient& c, const std::string& key) {
        c.type(key);
        return c.wait_for("<" + key + ">");
    }
};

}  // namespace

// Caller A's door ends while A reads nothing: the BBS still owes A most of
// the door's output and holds the connection for it, yet B's keys echo at
// once. Only later are A's bytes dropped, with one console line.
TEST_F(BbsStall, ACallerWhoStopsReadingHoldsNoOneUp) {
    BbsRun bbs(inst, {"--port", "0", "--nodes", "2", "--charset", "utf8", "doors/bulk_or_echo.js"});
    ASSERT_GT(bbs.port(), 0) << bbs.console();
    ClientStyle slow;
    slow.slow_reader = true;
    TelnetClient a(bbs.port(), slow), b(bbs.port());
    ASSERT_TRUE(a.wait_for("ready")) << a.screen << bbs.console();
    start_echo(b);
    ASSERT_TRUE(echoes(b, "x")) << b.screen;

    a.type("b");  // and A reads no more
    ASSERT_NE("", bbs.wait_line("node 1 " + a.address() + " exit code 0")) << bbs.console();
    ASSERT_TRUE(echoes(b, "y")) << b.screen;
    const std::string dropped = "node 1 " + a.address() + " not reading: ";
    EXPECT_FALSE(bbs.shows_now(dropped)) << "A is still held while B is served\n" << bbs.console();

    const std::string line = bbs.wait_line(dropped);
    ASSERT_NE("", line) << bbs.console();
    EXPECT_NE(std::string::npos, line.find(" bytes of output dropped after 2 s")) << line;
    EXPECT_TRUE(a.wait_closed()) << "A is disconnected after the drop";
    EXPECT_GT(a.raw.size(), 0u);
    EXPECT_LT(a.raw.size(), 3u * 4096 * 32);
    EXPECT_TRUE(echoes(b, "z")) << b.screen;
    b.type("q");
    EXPECT_TRUE(b.wait_closed());
    EXPECT_EQ(0, bbs.stop());
}

// Standard output a full pipe nobody reads: callers still get their doors,
// keys still echo, turned-away callers are still told so; once the pipe is
// read again the console says how many of its lines it had to drop.
TEST_F(BbsStall, AConsoleNobodyReadsHoldsNoOneUp) {
    BbsRun bbs(inst, {"--port", "0", "--nodes", "1", "doors/bulk_or_echo.js"});
    const int port = bbs.port();
    ASSERT_GT(port, 0) << bbs.console();
    {
        // Fill the pipe through a description of our own, as another writer would.
        const std::string out = "/proc/" + std::to_string(bbs.pid()) + "/fd/1";
        int fd = open(out.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const std::string filler(4096, '\n');
        while (write(fd, filler.data(), filler.size()) > 0) {
        }
        ASSERT_EQ(EAGAIN, errno);
        while (write(fd, "\n", 1) == 1) {
        }
        close(fd);
    }
    TelnetClient first(port);
    start_echo(first);
    ASSERT_TRUE(echoes(first, "x")) << first.screen;
    first.type("q");
    ASSERT_TRUE(first.wait_closed());

    TelnetClient second(port);
    start_echo(second);
    // More turned-away callers than the console can queue lines for.
    for (int i = 0; i < 300; ++i) {
        ClientStyle plain;
        plain.offers = false;
        TelnetClient busy(port, plain);
        ASSERT_TRUE(busy.wait_for("Sorry, all 1 nodes are busy.")) << i;
    }
    ASSERT_TRUE(echoes(second, "y")) << second.screen;

    const std::string notice = bbs.wait_line(" console lines dropped: standard output was not taking them");
    ASSERT_NE("", notice) << bbs.console().substr(bbs.console().find_first_not_of('\n'));
    const size_t count = std::stoul(notice.substr(notice.find(' ') + 1));
    EXPECT_GT(count, 0u) << notice;
    // The console is itself again: the next events show at once.
    second.type("q");
    EXPECT_TRUE(second.wait_closed());
    EXPECT_NE("", bbs.wait_line("node 1 " + second.address() + " exit code 0")) << bbs.console();
    EXPECT_EQ(0, bbs.stop());
}
