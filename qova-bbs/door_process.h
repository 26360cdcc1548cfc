#pragma once
// Starting the door host for one caller, the way a BBS starts a door: in the
// node's directory, in a process group of its own, with the caller's socket
// as the one descriptor it inherits.
#include <sys/types.h>

#include <string>
#include <vector>

struct DoorLaunch {
    std::vector<std::string> argv;  // the host first, then its arguments
    std::string dir;                // working directory: the node's
    int socket = -1;                // the caller's socket, kept open across exec
    int stdin_fd = -1;              // becomes standard input
    int output_fd = -1;             // becomes standard output and error
};

// Starts the door; its process id, or -1 with errno set when it cannot fork.
pid_t launch_door(const DoorLaunch& launch);
// Sends `sig` to the door's process group (the door and what it started).
void signal_door(pid_t pid, int sig);
