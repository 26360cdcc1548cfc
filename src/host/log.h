#pragma once
// QOVA.LOG: one time-stamped line per call, appended to the log beside the
// executable. Several nodes share the file, so each line is one write.
#include <string_view>

// Appends "yyyy-mm-dd hh:nn:ss <message>\n" to the log unless the log is off.
// Failures (no permission, full disk) are dropped silently.
void log_line(std::string_view message);
