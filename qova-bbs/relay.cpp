#include "relay.h"

#include <sys/socket.h>

#include <cerrno>

#include "util/fd.h"

bool relay_has_room(const OutQueue& to) { return to.room() >= 3 * kRelayReadMin; }

ssize_t relay_read(int fd, char* buf, size_t want) { return recv_retry(fd, buf, want, MSG_DONTWAIT); }

Relayed relay_from_door(int door_fd, Cp437ToUtf8& to_utf8, OutQueue& to_caller) {
    // A CP437 byte is at most three bytes of UTF-8.
    return relay_step(door_fd, to_caller, 3, 0,
                      [&](std::string_view bytes, std::string& out) { to_utf8.feed(bytes, out); });
}

Relayed relay_from_caller(int caller_fd, Utf8ToCp437& to_cp437, OutQueue& to_door) {
    // Each byte read gives at most one, plus one for an IAC and one for a
    // character that an earlier read left unfinished.
    return relay_step(caller_fd, to_door, 1, 2,
                      [&](std::string_view bytes, std::string& out) { to_cp437.feed(bytes, out); });
}
