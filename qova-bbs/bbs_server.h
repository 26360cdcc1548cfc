#pragma once
// The server: listens for callers, takes each through the front of its call
// (front.h) and runs the door host for it on a node of the door's own, with
// the caller's socket inherited (or a relay's end) named in the node's
// DOOR32.SYS.
#include <functional>

#include "server_config.h"

// How the console names the server at start: the test BBS's one door, or a
// door server's listeners.
enum class ServeMode { TestBbs, DoorServer };

// Reads the configuration again (a door server's SIGHUP): true with `out`
// filled, false when it has mistakes (they are reported; nothing changes).
using ConfigReloader = std::function<bool(ServerConfig& out)>;

// Serves callers until SIGINT or SIGTERM (and SIGHUP for the test BBS; a
// door server given a reloader reads its configuration again on SIGHUP);
// returns the exit code (0 after a clean stop, 2 when it cannot listen).
int bbs_serve(const ServerConfig& config, ServeMode mode, ConfigReloader reload = {});
