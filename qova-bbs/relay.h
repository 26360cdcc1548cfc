#pragma once
// One step of a translated call: the BBS reads one side and queues the
// translation for the other, never more than the other side's queue has
// room for, so neither direction can hold more than its queue's limit.
#include "charset.h"
#include "out_queue.h"

// A side is read only while the other's queue has room for this much.
constexpr size_t kRelayReadMin = 1024;

enum class Relayed { Some, None, Ended };

// Whether `to` has room for a read from the other side.
bool relay_has_room(const OutQueue& to);
// Reads the door's CP437 output from `door_fd` and queues it in UTF-8 for
// the caller; Ended at the end of the door's stream or on an error.
Relayed relay_from_door(int door_fd, Cp437ToUtf8& to_utf8, OutQueue& to_caller);
// Reads the caller's UTF-8 typing from `caller_fd` and queues it in CP437
// for the door; Ended when the caller hung up or the socket failed.
Relayed relay_from_caller(int caller_fd, Utf8ToCp437& to_cp437, OutQueue& to_door);
