#pragma once
// The command line: options first, then the door script, then its arguments.
#include <string>
#include <vector>

#include "host/log.h"

struct HostOptions {
    std::string script_path;
    std::vector<std::string> script_args;
    std::string dropfile_path;
    bool force_local = false;
    bool no_local_screen = false;
    bool raw = false;
    bool use_alias = false;
    bool console_cp437 = false;  // -C: the console gets the door's bytes unchanged
    LogLevel log_level = kLogDefault;
};

// Reads arguments 1..argc-1 into `out`; false when the usage text must be
// shown instead (-?, -H, or no script path).
bool parse_command_line(int argc, const char* const* argv, HostOptions& out);
// Writes the usage text to standard output and ends the process with code 1.
[[noreturn]] void print_usage();
