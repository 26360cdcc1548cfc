#include "console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace {

std::string read_available(int fd) {
    std::string got;
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) got.append(buf, size_t(n));
    return got;
}

std::string numbered(int i) { return "line " + std::to_string(i) + std::string(90, '.'); }

}  // namespace

// Standard output a full pipe nobody reads: lines never wait, those past the
// queue's bound are dropped, and once the pipe is read again the queued lines
// come out whole and in order, then one line counts the dropped ones.
TEST(Console, AFullPipeDropsAndCountsLines) {
    int p[2];
    ASSERT_EQ(0, pipe2(p, O_CLOEXEC));
    fcntl(p[1], F_SETPIPE_SZ, 4096);
    fcntl(p[0], F_SETFL, O_NONBLOCK);
    fcntl(p[1], F_SETFL, O_NONBLOCK);
    while (write(p[1], "\n", 1) == 1) {
    }
    fcntl(p[1], F_SETFL, 0);
    Console console;
    console.open(p[1]);
    EXPECT_EQ(0, fcntl(p[1], F_GETFL) & O_NONBLOCK) << "the shared descriptor is left as it was";
    const int lines = 400;
    for (int i = 0; i < lines; ++i) console.line(numbered(i), 1000);
    const size_t dropped = console.dropped();
    EXPECT_GT(dropped, 0u);
    EXPECT_LT(dropped, size_t(lines));
    EXPECT_EQ(1000 + kConsoleWaitMs, console.deadline());

    std::string out;
    for (int round = 0; round < 1000 && console.poll_fd() >= 0; ++round) {
        out += read_available(p[0]);
        console.on_writable(2000);
    }
    out += read_available(p[0]);
    EXPECT_EQ(0u, console.dropped());
    out.erase(0, out.find_first_not_of('\n'));
    std::string want;
    for (int i = 0; i < lines - int(dropped); ++i) want += numbered(i) + "\n";
    ASSERT_EQ(want, out.substr(0, want.size()));
    const std::string notice = out.substr(want.size());
    const std::string counted = " " + std::to_string(dropped) + " console lines dropped";
    EXPECT_NE(std::string::npos, notice.find(counted + ": standard output was not taking them\n")) << notice;
    close(p[0]);
    close(p[1]);
}

// A console that takes nothing for the wait loses the lines waiting, but the
// line it has begun is finished before the count of lost ones.
TEST(Console, LinesWaitingTooLongAreDroppedButNoLineIsCut) {
    int s[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, s));
    int small = 1;
    setsockopt(s[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    fcntl(s[1], F_SETFL, O_NONBLOCK);
    Console console;
    console.open(s[0]);
    // More than the socket holds: the console begins the line and cannot end it.
    const std::string big(12000, 'x');
    console.line(big, 100);
    console.line("waits", 100);
    console.line("waits too", 100);
    ASSERT_GE(console.poll_fd(), 0);
    EXPECT_EQ(100 + kConsoleWaitMs, console.deadline());
    console.run_timers(100 + kConsoleWaitMs - 1);
    EXPECT_EQ(0u, console.dropped());
    console.run_timers(100 + kConsoleWaitMs);
    EXPECT_EQ(2u, console.dropped());
    EXPECT_EQ(0, console.deadline()) << "only the begun line is left, and it is never dropped";

    std::string out;
    for (int round = 0; round < 1000 && (console.poll_fd() >= 0 || console.dropped() > 0); ++round) {
        out += read_available(s[1]);
        console.on_writable(200 + kConsoleWaitMs);
    }
    out += read_available(s[1]);
    EXPECT_EQ(std::string::npos, out.find("waits"));
    ASSERT_EQ(0u, out.find(big + "\n")) << "the begun line is whole";
    EXPECT_NE(std::string::npos, out.find(" 2 console lines dropped", big.size()));
    close(s[0]);
    close(s[1]);
}

// Names reach the console as UTF-8 with nothing a terminal would obey.
TEST(Console, TextFromCallersIsMadeVisible) {
    const struct {
        std::string in, want;
    } cases[] = {
        {"Jos\x82 M\x94ller", "Jos\xC3\xA9 M\xC3\xB6ller"},
        {"\x9B" "31m", "\xC2\xA2" "31m"},  // CP437's cent sign, never an 8-bit CSI
        {"\x1B[2J\x07", "\\x1b[2J\\x07"},
        {std::string("a\0b\x7F", 4), "a\\x00b\\x7f"},
        {"back\\x1b", "back\\\\x1b"},      // a typed escape cannot pass for a made one
        {"\xC9\xCD\xFF", "\xE2\x95\x94\xE2\x95\x90\xC2\xA0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(c.want, console_text(c.in));
    }
}
