#pragma once
// The relay of a running call whose caller the door does not talk to
// directly: a UTF-8 terminal (translated both ways) or an rlogin caller
// (whose window reports are taken out). Each step is one that the loop's
// events said would not block; neither direction holds more than its
// queue's limit.
#include <poll.h>

#include "call.h"

// The events (poll's bits) to wait for on the caller's socket, and on the
// door's end (0: leave the door's end out of the wait).
short relay_caller_events(const Call& c);
short relay_door_events(const Call& c);

enum class RelayOutcome { Going, CallerGone };

// Acts on the events that came for the caller's socket.
RelayOutcome relay_caller_side(Call& c, short revents);
// Acts on the events that came for the door's end; the door's end is closed
// when the door ends its stream (its last output then follows in the closing).
RelayOutcome relay_door_side(Call& c, short revents);
// Closes the door's end and drops the keys it did not take.
void close_door_end(Call& c);
