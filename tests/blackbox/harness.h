#pragma once
// Runs the built executable in a temporary install directory: a copy of the
// binary, a lib/qova.js written by the test, and whatever files the test adds.
// Process is the one way the tests start a child and collect it.
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

struct RunResult {
    bool exited = false;    // ended by exit (not by a signal, not killed on time-out)
    int exit_code = -1;     // exit status when exited
    int signal = 0;         // the signal that ended it, if any
    bool timed_out = false; // the harness had to kill it
    std::string out;        // everything written to standard output (and error)
};

struct RunOptions {
    std::vector<std::string> args;  // arguments after the program name
    std::string cwd;                // working directory; the executable's directory when empty
    std::vector<int> inherit_fds;   // descriptors the child keeps (e.g. a caller socket)
    std::vector<std::string> env;   // extra NAME=value entries, each over an inherited one of its name
    int timeout_ms = 30000;         // killed after this long
    std::vector<int> closed_fds = {};  // standard descriptors (0-2) the child starts without
    // A terminal for standard input, output and error, and the child's
    // controlling terminal in a session of its own; -1: /dev/null and a pipe.
    int console = -1;
    bool input_pipe = false;        // standard input from in_fd() instead of /dev/null
    int uid = -1, gid = -1;         // the child's user and group, unless -1
    std::function<void()> before_exec = {};  // runs in the child last, before exec
};

// A started child; finish() collects its output and status.
class Process {
public:
    Process() = default;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process();  // kills and collects a child still running
    // Starts `exe` (found on PATH when it names no directory); throws when it cannot fork.
    void start(const std::string& exe, const RunOptions& opts);
    // Reads standard output until the child ends (or the time-out kills it).
    RunResult finish();
    // True once the child has ended within timeout_ms, its status in `r`;
    // `meanwhile` runs between looks (a short sleep when empty).
    bool wait(int timeout_ms, RunResult& r, const std::function<void()>& meanwhile = {});
    // Kills the child and collects it: r.timed_out and the signal set.
    void kill_now(RunResult& r);
    pid_t pid() const { return pid_; }
    int out_fd() const { return out_fd_; }  // its standard output and error; -1 with a console
    int in_fd() const { return in_fd_; }    // its standard input with input_pipe; else -1

private:
    pid_t pid_ = -1;
    int out_fd_ = -1;
    int in_fd_ = -1;
    int timeout_ms_ = 30000;
};

// Starts `exe` and collects it: Process::start, then finish.
RunResult run_process(const std::string& exe, const RunOptions& opts);

class TempInstall {
public:
    // `exe` is the executable copied in: the release build unless a test
    // names another flavour.
    explicit TempInstall(const std::string& exe = QOVA_EXE);
    ~TempInstall();
    TempInstall(const TempInstall&) = delete;
    TempInstall& operator=(const TempInstall&) = delete;

    const std::string& dir() const { return dir_; }   // with no trailing "/"
    std::string exe() const { return dir_ + "/qova"; }
    std::string path(const std::string& rel) const { return dir_ + "/" + rel; }

    // Writes lib/qova.js (or another directory name, e.g. "LIB").
    void write_lib(const std::string& js, const std::string& lib = "lib");
    void write_file(const std::string& rel, const std::string& content) const;
    std::string read_file(const std::string& rel) const;
    bool exists(const std::string& rel) const;
    // QOVA.LOG with the time stamps cut off each stamped line.
    std::string log() const;

    RunResult run(RunOptions opts) const;
    RunResult run(std::vector<std::string> args) const;

private:
    std::string dir_;
};

// A connected socket pair: the test keeps `mine`, the door inherits `theirs`.
struct SocketPair {
    SocketPair();
    ~SocketPair();
    void close_theirs();
    int mine = -1;
    int theirs = -1;
};

// A DOOR32.SYS for a telnet caller on descriptor `fd`.
std::string door32_for_socket(int fd, const std::string& name = "Test User");
// Reads from `fd` until `want` has been seen or `timeout_ms` passed; returns all read.
std::string read_until(int fd, const std::string& want, int timeout_ms = 10000);
// Reads from `fd` until end of stream or `timeout_ms`.
std::string read_all(int fd, int timeout_ms = 10000);
void write_all(int fd, const std::string& data);
// `make install-tree` of this build into `destdir` + `prefix`, as a packager
// stages it; true when make succeeded.
bool stage_install(const std::string& destdir, const std::string& prefix);
