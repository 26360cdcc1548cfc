#pragma once
// QOVA.LOG as the host writes it: beside the executable, off with -Q. The
// log owns its two settings, which host_run sets as soon as it knows them.
// The line format and the append are util/log_file.h's, shared with the shim.
#include <cstdint>
#include <string>
#include <string_view>

// Log levels: -1 switches the log off, 4 is the default, 7 adds the optional lines.
using LogLevel = int32_t;
constexpr LogLevel kLogOff = -1;
constexpr LogLevel kLogDefault = 4;
constexpr LogLevel kLogVerbose = 7;
// The host's optional log lines ("Start", "Exit 0") need this level or more.
constexpr LogLevel kLogOptional = 6;

// The log file, exe_dir + "QOVA.LOG"; while empty nothing is written.
extern std::string log_path;
// The run's level: kLogDefault until the command line is read; below 0 the
// log is off.
extern LogLevel log_level;

// Appends "yyyy-mm-dd hh:nn:ss <message>\n" to the log unless the log is off.
// Failures (no permission, full disk) are dropped silently.
void log_line(std::string_view message);
// Takes the local time's offset from UTC for log_line_in_handler, which may
// not ask the time zone itself. Called once before any signal is caught.
void log_prepare_for_handlers();
// log_line for a signal handler: async-signal-safe, the time stamp from the
// offset log_prepare_for_handlers took, a message of up to 400 bytes.
void log_line_in_handler(const char* message);
