#pragma once
// A door process with a caller on a socket pair, for tests that drive doors
// through the real runtime library.
#include <string>
#include <vector>

#include "harness.h"

// The runtime library from the source tree.
std::string real_library();
// Installs the source tree's runtime library, its parts included, into `inst`'s lib/.
void install_real_library(const TempInstall& inst);

struct CallerSession {
    SocketPair caller;
    Process proc;
    std::string wire;  // everything the caller has received
    size_t seen = 0;   // how far wait_for has consumed `wire`

    // Writes a DOOR32.SYS for this caller into `dir` (node number `node`).
    void write_dropfile(const TempInstall& inst, const std::string& dir = "", int node = 3);
    // Starts the executable in `cwd` (the install directory when empty).
    void start(const TempInstall& inst, std::vector<std::string> args, const std::string& cwd = "");
    // Waits until `text` appears after what earlier waits consumed.
    bool wait_for(const std::string& text, int timeout_ms = 10000);
    // Index of the first of `texts` to appear next, or -1 after the time-out.
    int wait_for_any(const std::vector<std::string>& texts, int timeout_ms = 10000);
    void type(const std::string& bytes);
    RunResult finish();
};
