#pragma once
// Output to the caller: the local screen's copy, telnet's doubled 0xFF, and
// the gatherer that lets a screen drawn in many small writes leave in a few
// packets. A timer signal sends what a burst leaves behind.
#include <string_view>

// Shows text on the local screen, then sends it to the caller (0xFF doubled
// in telnet mode); a failed send drops the carrier. The first write after a
// wait goes out at once; the ones after it are gathered and leave when 16 KiB
// have gathered, at caller_flush, or 20 ms later, whichever comes first.
void caller_write(std::string_view text);
// Sends the output caller_write has gathered, waiting as long as a send may
// (a failed send drops the carrier). Called before the door waits for
// anything, so that the caller has seen everything written before it.
void caller_flush();
// Sends what is gathered, then drops the carrier; the socket stays open.
void caller_hangup();
// The carrier, dropped once the BBS has sent SIGHUP or SIGTERM.
bool caller_online();
