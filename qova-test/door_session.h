#pragma once
// Doors run for a test the way a BBS runs them: each caller gets a node
// directory with a DOOR32.SYS of type 2 and one end of a socket pair, and the
// real host started beside this program runs the door on it. Everything a
// test touches lives in a sandbox of its own: a copy of the host with its
// QOVA.LOG, the node directories, and copies of the doors' projects, so data
// files the doors write never land in the author's checkout, and those left
// there by earlier runs are not copied in.
#include <sys/types.h>

#include <string>
#include <vector>

#include "caller_wire.h"
#include "screen.h"

struct DoorOptions {
    std::string door;                    // the door script, relative to the test's directory
    std::vector<std::string> args;       // the door's own arguments
    std::vector<std::string> host_args;  // options for the host before the script
    std::string name = "Test User";
    std::string alias = "Tester";
    int node = 0;                        // 0: the next node no caller of this test has used
    int level = 10;
    int minutes = 60;
    bool ansi = true;
    int rows = 25;
    int cols = 80;
    EnterForm enter = EnterForm::CrLf;
    bool answers = true;                 // the terminal answers queries such as a cursor position request
    double clock = 1;                    // how many times as fast as real time the door's clock runs
};

// The time-faking library that runs a door's clock faster (door options'
// `clock`); "" when it is not installed.
std::string faketime_library();

// Makes a fresh sandbox for a test whose file is in `test_dir`; false with
// `error` set when it cannot.
bool sandbox_begin(const std::string& test_dir, std::string& error);
// Makes `root` (relative to the test's directory) the project whose copy
// holds every path under it, for this sandbox and the next ones until
// sandbox_forget_project; `exclude` patterns (see project_copy.h) stay out of
// every copy. False with `error` set when `root` is no folder or this
// sandbox has copied something already.
bool sandbox_set_project(const std::string& root, const std::vector<std::string>& exclude, std::string& error);
// Back to no project: a path's own folder is copied when it is first touched.
void sandbox_forget_project();
// Ends every door still running (SIGHUP, then SIGKILL after 3 s) and removes
// the sandbox unless `keep`.
void sandbox_end(bool keep);
// The sandbox's directory; "" when there is none.
const std::string& sandbox_root();
// Where `path` (relative to the test's directory) lives in the sandbox; the
// first path under the project (or without one, in a folder not copied yet)
// copies the project (the folder) in, leftovers aside (see project_copy.h).
// "" when it cannot be copied.
std::string sandbox_path(const std::string& path);
// The host's QOVA.LOG in the sandbox; "" when there is none yet.
std::string sandbox_log();

// Starts a door for a new caller; the caller's number, or -1 with `error` set.
int door_start(const DoorOptions& opts, std::string& error);
// The caller's node number; 0 for an unknown caller.
int door_node(int id);
// The caller's screen; null for an unknown caller.
Screen* door_screen(int id);
// Reads what the doors sent for up to `timeout_ms` (stopping once something
// came) and feeds every caller's screen.
void door_pump(int timeout_ms);
// Pumps until the doors have been quiet for `quiet_ms`, or `max_ms` have
// passed; whether they went quiet.
bool door_settle(int quiet_ms, int max_ms = 1000);
// Sends bytes as the caller; false when the line is down.
bool door_send(int id, const std::string& bytes);
// How many bytes the caller has received from the door so far.
long long door_received(int id);
// The caller's way of sending Enter.
EnterForm door_enter_form(int id);
// The caller drops carrier: their end of the socket closes.
void door_hangup(int id);
// Whether the caller's line is still up (neither side has closed it).
bool door_online(int id);
// Sends `sig` to the door's process group.
void door_signal(int id, int sig);
// The door's exit code once it has ended (128 + the signal when a signal
// ended it); -1 while it still runs after `timeout_ms`.
int door_wait(int id, int timeout_ms);
// What the door wrote to its local screen (standard output and error).
std::string door_local_screen(int id);
