#include "event_set.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

struct Pair {
    int fd[2] = {-1, -1};
    Pair() { EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd)); }
    ~Pair() {
        for (int f : fd)
            if (f >= 0) close(f);
    }
};

// The events waiting now, as (tag, events) of the first; {0, 0} for none.
std::pair<uint64_t, uint32_t> ready(EventSet& set) {
    epoll_event ev[4];
    const int n = set.wait(ev, 4, 0);
    if (n <= 0) return {0, 0};
    const uint64_t tag = ev[0].data.u64;
    const uint32_t events = ev[0].events;
    return {tag, events};
}

TEST(EventSet, WaitsForWhatTheWatchSaysNow) {
    EventSet set;
    ASSERT_TRUE(set.open());
    Pair p;
    Watch w;
    ASSERT_EQ(1, write(p.fd[1], "x", 1));
    set.set(w, p.fd[0], POLLRDHUP, 7);
    EXPECT_EQ(0u, ready(set).first) << "only a hang-up was asked for";
    set.set(w, p.fd[0], POLLIN | POLLRDHUP, 7);
    EXPECT_EQ((std::pair<uint64_t, uint32_t>{7, POLLIN}), ready(set));
    // No events at all takes it out of the set, so even a hang-up stays quiet.
    set.set(w, p.fd[0], 0, 7);
    EXPECT_EQ(-1, w.fd);
    close(p.fd[1]);
    p.fd[1] = -1;
    EXPECT_EQ(0u, ready(set).first);
    set.set(w, p.fd[0], POLLIN, 8);
    EXPECT_EQ(8u, ready(set).first);
}

TEST(EventSet, ADescriptorNumberUsedAgainIsRegisteredAgain) {
    EventSet set;
    ASSERT_TRUE(set.open());
    Watch w;
    int number;
    {
        Pair first;
        number = first.fd[0];
        set.set(w, first.fd[0], POLLIN, 1);
        set.forget(w);
    }
    Pair second;  // the lowest free numbers: the first pair's again
    ASSERT_EQ(number, second.fd[0]);
    set.set(w, second.fd[0], POLLIN, 2);
    ASSERT_EQ(1, write(second.fd[1], "x", 1));
    EXPECT_EQ(2u, ready(set).first);
    // Moved to another descriptor, it leaves the first.
    Pair third;
    set.set(w, third.fd[0], POLLIN, 3);
    EXPECT_EQ(third.fd[0], w.fd);
    EXPECT_EQ(0u, ready(set).first) << "the second pair is readable but no longer watched";
}

}  // namespace
