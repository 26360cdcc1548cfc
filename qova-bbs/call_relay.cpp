#include "call_relay.h"

#include <unistd.h>

#include <string>

#include "relay.h"

namespace {

// What a relayed caller typed, as the door reads it.
void from_caller(Call& c, std::string_view in, std::string& out) {
    std::string data;
    if (c.rlogin) {
        c.rlogin_in.feed(in, data);
        in = data;
    }
    if (c.utf8) c.to_cp437.feed(in, out);
    else out += in;
}

}  // namespace

short relay_caller_events(const Call& c) {
    // Each side is read while the other's queue has room.
    const bool keys_fit = c.door_fd >= 0 && relay_has_room(c.to_door);
    return short((keys_fit ? POLLIN : 0) | (c.out.empty() ? 0 : POLLOUT) | POLLRDHUP);
}

short relay_door_events(const Call& c) {
    // Not polled at all while it has nowhere to go, or its end's hang-up
    // would wake the loop at once, again and again.
    if (c.door_fd < 0) return 0;
    return short((relay_has_room(c.out) ? POLLIN : 0) | (c.to_door.empty() ? 0 : POLLOUT));
}

void close_door_end(Call& c) {
    if (c.events) c.events->forget(c.door_watch);
    if (c.door_fd >= 0) close(c.door_fd);
    c.door_fd = -1;
    c.to_door.clear();
}

RelayOutcome relay_caller_side(Call& c, short revents) {
    if (revents & POLLOUT && !c.out.flush(c.fd)) return RelayOutcome::CallerGone;
    if (!(revents & (POLLIN | POLLHUP | POLLERR | POLLRDHUP))) return RelayOutcome::Going;
    // Each byte read gives at most one, plus one for an IAC and one for a
    // character that an earlier read left unfinished.
    const Relayed r = relay_has_room(c.to_door)
                          ? relay_step(c.fd, c.to_door, 1, 2,
                                       [&c](std::string_view in, std::string& out) { from_caller(c, in, out); })
                          : Relayed::None;
    // A hang-up whose last keys the door has no room for ends the call all the same.
    if (r == Relayed::Ended || (r == Relayed::None && revents & (POLLHUP | POLLERR | POLLRDHUP)))
        return RelayOutcome::CallerGone;
    if (r == Relayed::Some && (c.door_fd < 0 || !c.to_door.flush(c.door_fd))) c.to_door.clear();
    return RelayOutcome::Going;
}

RelayOutcome relay_door_side(Call& c, short revents) {
    // A door that reads no more loses the keys it did not take.
    if (revents & (POLLHUP | POLLERR)) c.to_door.clear();
    else if (revents & POLLOUT && !c.to_door.flush(c.door_fd)) c.to_door.clear();
    if (!(revents & (POLLIN | POLLHUP | POLLERR))) return RelayOutcome::Going;
    // A CP437 byte is at most three bytes of UTF-8.
    const Relayed r = relay_step(c.door_fd, c.out, c.utf8 ? 3 : 1, 0, [&c](std::string_view in, std::string& out) {
        if (c.utf8) c.to_utf8.feed(in, out);
        else out += in;
    });
    if (r == Relayed::Ended) close_door_end(c);  // the door is ending; the closing hands the rest over
    else if (r == Relayed::Some && !c.out.flush(c.fd)) return RelayOutcome::CallerGone;
    return RelayOutcome::Going;
}
