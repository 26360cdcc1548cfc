#pragma once
// One step of a relayed call: the server reads one side and queues the
// translation for the other, never more than the other side's queue has
// room for, so neither direction can hold more than its queue's limit.
#include <cerrno>
#include <string>
#include <string_view>

#include "charset.h"
#include "out_queue.h"

// A side is read only while the other's queue has room for this much.
constexpr size_t kRelayReadMin = 1024;
// The most one step reads.
constexpr size_t kRelayReadMax = 4096;

enum class Relayed { Some, None, Ended };

// Whether `to` has room for a read from the other side.
bool relay_has_room(const OutQueue& to);

// Reads from `fd` without waiting; a byte count, 0 at the end of the stream,
// -1 with errno set.
ssize_t relay_read(int fd, char* buf, size_t want);

// Reads from `fd` at most what `to` has room for when each byte read may
// become `growth` bytes, less `extra` (bytes an earlier read may have left
// unfinished), and queues what `convert(bytes, out)` appends to `out`.
// Ended at the end of the stream or on an error.
template <typename Convert>
Relayed relay_step(int fd, OutQueue& to, size_t growth, size_t extra, Convert convert) {
    const size_t room = to.room();
    const size_t want = room > extra ? (room - extra) / growth : 0;
    if (want == 0) return Relayed::None;
    char buf[kRelayReadMax];
    const ssize_t got = relay_read(fd, buf, want < sizeof buf ? want : sizeof buf);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Relayed::None;
    if (got <= 0) return Relayed::Ended;
    std::string text;
    convert(std::string_view(buf, size_t(got)), text);
    to.push(text);
    return Relayed::Some;
}

// Reads the door's CP437 output from `door_fd` and queues it in UTF-8 for
// the caller; Ended at the end of the door's stream or on an error.
Relayed relay_from_door(int door_fd, Cp437ToUtf8& to_utf8, OutQueue& to_caller);
// Reads the caller's UTF-8 typing from `caller_fd` and queues it in CP437
// for the door; Ended when the caller hung up or the socket failed.
Relayed relay_from_caller(int caller_fd, Utf8ToCp437& to_cp437, OutQueue& to_door);
