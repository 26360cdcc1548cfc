#include "relay.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "util/fd.h"

namespace {

constexpr size_t kReadMax = 4096;

// Reads up to `want` bytes; Ended at the end of the stream or on an error.
template <typename Feed>
Relayed read_and_feed(int fd, size_t want, Feed feed) {
    if (want == 0) return Relayed::None;
    char buf[kReadMax];
    ssize_t got = recv_retry(fd, buf, std::min(want, sizeof buf), MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Relayed::None;
    if (got <= 0) return Relayed::Ended;
    feed(std::string_view(buf, size_t(got)));
    return Relayed::Some;
}

}  // namespace

bool relay_has_room(const OutQueue& to) { return to.room() >= 3 * kRelayReadMin; }

Relayed relay_from_door(int door_fd, Cp437ToUtf8& to_utf8, OutQueue& to_caller) {
    // A CP437 byte is at most three bytes of UTF-8.
    return read_and_feed(door_fd, to_caller.room() / 3, [&](std::string_view bytes) {
        std::string text;
        to_utf8.feed(bytes, text);
        to_caller.push(text);
    });
}

Relayed relay_from_caller(int caller_fd, Utf8ToCp437& to_cp437, OutQueue& to_door) {
    // Each byte read gives at most one, plus one for an IAC and one for a
    // character that an earlier read left unfinished.
    const size_t room = to_door.room();
    return read_and_feed(caller_fd, room > 2 ? room - 2 : 0, [&](std::string_view bytes) {
        std::string text;
        to_cp437.feed(bytes, text);
        to_door.push(text);
    });
}
