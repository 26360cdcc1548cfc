#pragma once
// Starting the door host for one caller, the way a BBS starts a door: in the
// node's directory, in a process group of its own, with the caller's socket
// as the one descriptor it inherits.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

// A user to run doors as, looked up once: the server started as root hands
// each door to this user before it runs.
struct DoorUser {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
};

// Looks up `name`; false with `error` set when there is no such user.
bool find_door_user(const std::string& name, DoorUser& out, std::string& error);

struct DoorLaunch {
    std::vector<std::string> argv;  // the host first, then its arguments
    std::string dir;                // working directory: the node's
    int socket = -1;                // the caller's socket, kept open across exec
    int stdin_fd = -1;              // becomes standard input
    int output_fd = -1;             // becomes standard output and error
    // Kernel limits, each 0 for "as the server has it".
    uint64_t cpu_seconds = 0;
    uint64_t memory_bytes = 0;
    uint64_t open_files = 0;
    uint64_t processes = 0;
    const DoorUser* user = nullptr;  // run as this user (the server is root); null: as the server
};

// Starts the door; its process id, or -1 with errno set when it cannot fork.
pid_t launch_door(const DoorLaunch& launch);
// Sends `sig` to the door's process group (the door and what it started).
void signal_door(pid_t pid, int sig);
