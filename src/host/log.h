#pragma once
// QOVA.LOG as the host writes it: beside the executable, off with -Q. The
// line format and the append are util/log_file.h's, shared with the shim.
#include <string_view>

// Appends "yyyy-mm-dd hh:nn:ss <message>\n" to the log unless the log is off.
// Failures (no permission, full disk) are dropped silently.
void log_line(std::string_view message);
// Takes the local time's offset from UTC for log_line_in_handler, which may
// not ask the time zone itself. Called once before any signal is caught.
void log_prepare_for_handlers();
// log_line for a signal handler: async-signal-safe, the time stamp from the
// offset log_prepare_for_handlers took, a message of up to 400 bytes.
void log_line_in_handler(const char* message);
