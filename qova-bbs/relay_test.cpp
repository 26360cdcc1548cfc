#include "relay.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

// A read takes no more of the caller's typing than fits the door's queue
// once translated, though an IAC and a character left unfinished by earlier
// reads each add a byte to it: nothing is lost to a full queue.
TEST(Relay, CallerTypingAlwaysFitsTheDoorsQueue) {
    int s[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, s));
    Utf8ToCp437 to_cp437;
    std::string held;
    to_cp437.feed("\xE2\x95\xFF", held);  // two bytes of a character, then an IAC
    ASSERT_EQ("", held);
    const std::string typed("\x0E\xFF\x00" "abcd", 7);
    ASSERT_EQ(ssize_t(typed.size()), send(s[1], typed.data(), typed.size(), 0));

    OutQueue to_door(8);
    std::string got;
    for (int reads = 0; reads < 10; ++reads) {
        const Relayed r = relay_from_caller(s[0], to_cp437, to_door);
        ASSERT_NE(Relayed::Ended, r);
        got += to_door.pending();
        to_door.clear();
        if (r == Relayed::None) break;
    }
    // Two commands, the cut character as "?", the letters.
    EXPECT_EQ(std::string("\xFF\x0E\xFF\x00?abcd", 9), got);
    close(s[0]);
    close(s[1]);
}
