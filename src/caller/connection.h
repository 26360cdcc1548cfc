#pragma once
// The link to the one caller this process serves, opened and closed, and
// its input: console keys first, then the socket (telnet-filtered in telnet
// mode). The record is connection_record.h's, output is output.h's.
#include <cstdint>
#include <string>

// Opens the link: a negative socket means local mode. Puts the console in raw
// mode when standard input is a terminal, catches SIGHUP and SIGTERM, and
// from the loss of the carrier on bounds how long the process may live.
// Cannot fail.
void caller_open(int64_t socket, bool telnet);
// Sends what is gathered and restores the console's settings; a second call
// does nothing.
void caller_close();
// Caller input within `timeout_ms` (one pass when 0 or less): console keys
// first, else one chunk from the socket (telnet-filtered in telnet mode).
// Empty on time-out and, at once, when the carrier is gone.
std::string caller_read(int32_t timeout_ms);
