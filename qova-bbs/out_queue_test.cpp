#include "out_queue.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

struct Pair {
    int fd[2] = {-1, -1};
    Pair() {
        EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd));
        int small = 4096;
        setsockopt(fd[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    }
    ~Pair() {
        for (int f : fd)
            if (f >= 0) close(f);
    }
    std::string read_all() {
        std::string got;
        char buf[65536];
        ssize_t n;
        while ((n = recv(fd[1], buf, sizeof buf, MSG_DONTWAIT)) > 0) got.append(buf, size_t(n));
        return got;
    }
};

}  // namespace

// A peer that reads nothing never holds the writer up: the queue keeps what
// did not fit, within its limit, and delivers all of it in order once the
// peer reads, then gives its memory back.
TEST(OutQueue, NeverWaitsAndDeliversInOrder) {
    Pair p;
    OutQueue q(256 * 1024);
    std::string sent;
    for (int i = 0; q.room() >= 1000; ++i) {
        std::string chunk(1000, char('a' + i % 26));
        ASSERT_TRUE(q.push(chunk));
        sent += chunk;
        ASSERT_TRUE(q.flush(p.fd[0]));  // returns although the peer is full
    }
    EXPECT_FALSE(q.push(std::string(q.room() + 1, 'x'))) << "past the limit nothing is taken";
    EXPECT_GT(q.size(), 0u);
    std::string got;
    while (!q.empty()) {
        got += p.read_all();
        ASSERT_TRUE(q.flush(p.fd[0]));
    }
    got += p.read_all();
    EXPECT_EQ(sent, got);
    EXPECT_LE(q.capacity(), 1024u) << "an empty queue gives its memory back";
}

TEST(OutQueue, DropsTheRestAndReportsAFailedPeer) {
    Pair p;
    OutQueue q(100);
    ASSERT_TRUE(q.push("line one\nline two\n"));
    EXPECT_EQ(9u, q.drop_after(9));
    EXPECT_EQ("line one\n", q.pending());
    EXPECT_EQ(0u, q.drop_after(50));
    close(p.fd[1]);
    p.fd[1] = -1;
    EXPECT_FALSE(q.flush(p.fd[0]));
    EXPECT_EQ(EPIPE, errno);
}
