#pragma once
// The relay of a running call whose caller the door does not talk to
// directly: a UTF-8 terminal (translated both ways) or an rlogin caller
// (whose window reports are taken out). Each step is one that poll said
// would not block; neither direction holds more than its queue's limit.
#include <poll.h>

#include "call.h"

// The events to poll the caller's socket for, and the door's end (0: leave
// the door's end out of the poll this round).
short relay_caller_events(const Call& c);
short relay_door_events(const Call& c);

enum class RelayOutcome { Going, CallerGone };

// Acts on poll's answer for the caller's socket.
RelayOutcome relay_caller_side(Call& c, short revents);
// Acts on poll's answer for the door's end; the door's end is closed when
// the door ends its stream (its last output then follows in the closing).
RelayOutcome relay_door_side(Call& c, short revents);
// Closes the door's end and drops the keys it did not take.
void close_door_end(Call& c);
