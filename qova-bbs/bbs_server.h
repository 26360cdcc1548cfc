#pragma once
// The server: listens for callers, takes each through the front of its call
// (front.h) and runs the door host for it on a node of the door's own, with
// the caller's socket inherited and named in the node's DOOR32.SYS.
#include "server_config.h"

// How the console names the server at start: the test BBS's one door, or a
// door server's listeners.
enum class ServeMode { TestBbs, DoorServer };

// Serves callers until SIGINT, SIGTERM or SIGHUP; returns the exit code
// (0 after a clean stop, 2 when it cannot listen).
int bbs_serve(const ServerConfig& config, ServeMode mode);
