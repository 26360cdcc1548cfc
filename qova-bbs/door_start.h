#pragma once
// Starting a call's door: the node's directory, its DOOR32.SYS, the door
// host with the door's limits as the door's user, and for a relayed caller
// the socket pair between the server and the door.
#include <string>

#include "call.h"
#include "door_process.h"

struct DoorStartPlan {
    std::string node_dir;           // the node's directory, made when missing
    const DoorUser* user = nullptr; // the door runs as this user; null: as the server
    int devnull = -1;               // the door's standard input
};

// Starts the door of `c` (front Ready, node taken): sets c.dir, c.pid,
// c.started, c.door_fd and the relay's state, and moves the call to Running.
// False, with errno set and nothing left open, when it cannot.
bool start_call_door(Call& c, const DoorStartPlan& plan);

// Whether a terminal type says the terminal shows no ANSI: "dumb", "tty",
// "glasstty", "unknown". Any other type, or none, is taken to show it.
bool terminal_lacks_ansi(const std::string& terminal);

// Where the doors of `cfg` keep their log, for the console: the QOVA.LOG
// beside the host executable (a link to it followed, as the host finds its
// own directory), verbose with -V, or none with -Q among host_options.
std::string doors_log_text(const ServerConfig& cfg);
