#pragma once
// The test BBS's server: listens for telnet callers, negotiates character
// mode, and runs the door host for each caller on a node of its own, with
// the caller's socket inherited and named in the node's DOOR32.SYS.
#include <string>

#include "bbs_options.h"

struct BbsConfig {
    BbsOptions options;
    std::string host;       // the door host executable, absolute
    std::string door;       // the door script, absolute
    std::string nodes_dir;  // parent of the node directories, absolute, no trailing "/"
};

// Serves callers until SIGINT, SIGTERM or SIGHUP; returns the exit code
// (0 after a clean stop, 2 when it cannot listen).
int bbs_serve(const BbsConfig& config);
