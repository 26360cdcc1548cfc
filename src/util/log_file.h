#pragma once
// The format of QOVA.LOG, shared by the host and the socket shim: the local
// time as "yyyy-mm-dd hh:nn:ss", one blank and the message, one line per
// entry. Each entry opens, appends to and closes the file, so that several
// nodes (and a shim that runs before qova) can share it.
#include <cstddef>
#include <string_view>

// The stamp that opens each line, its blank included.
constexpr size_t kLogStampLength = 20;

// Writes the stamp of a calendar time into `out` (kLogStampLength bytes),
// with no library call, so that a signal handler can use it.
void log_put_stamp(char* out, unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                   unsigned second);
// Appends `line` (stamp and LF included) to the file at `path`, creating it;
// async-signal-safe. Failures (no permission, full disk) are dropped silently.
void log_append(const char* path, std::string_view line);
// Appends "yyyy-mm-dd hh:nn:ss <message>\n" in local time to the file at
// `path`; failures are dropped silently.
void log_append_line(const char* path, std::string_view message);
