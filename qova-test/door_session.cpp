/*
 * Starts the real host for a test's callers and plays the far end of their sockets. sandbox_begin
 * comes first; sandbox_path then copies folders in on first touch, and door_start uses it to find
 * the script, writes the drop file and forks the host. From there door_pump moves the data: it
 * reads the sockets, feeds the screens, sends back terminal replies and collects ended processes,
 * while door_settle, door_wait and sandbox_end call it in loops. The state is two globals, a
 * sandbox and a project, used without locking.
 */
#include "door_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string_view>

#include "project_copy.h"
#include "util/path.h"
#include "util/text_file.h"

namespace fs = std::filesystem;

namespace {

// The line and the process end separately: fd can be -1 while the door still runs, and ended can
// be set while unread output waits in the socket.
struct Door {
    pid_t pid = -1;
    int fd = -1;              // the caller's end of the socket; -1 once closed
    bool ended = false;
    int exit_code = -1;
    std::string local_path;   // the door's standard output
    EnterForm enter = EnterForm::CrLf;
    bool answers = true;      // terminal replies go back to the door
    long long received = 0;
    int node = 0;
    std::unique_ptr<Screen> screen;
};

struct DirCopy {
    fs::path from;
    fs::path to;
};

struct Sandbox {
    std::string root;
    fs::path test_dir;
    std::vector<DirCopy> copies;
    // A caller's number is an index here, so entries stay in place until sandbox_end; the pointers
    // keep a Door's address fixed as the vector grows.
    std::vector<std::unique_ptr<Door>> doors;
    int next_node = 1;
};

Sandbox sandbox;

// The test file's project: kept from one sandbox to the next.
struct Project {
    fs::path root;  // absolute; empty when there is none
    std::vector<std::string> exclude;
};

Project project;

// The monotonic clock keeps deadlines right when the system time is changed.
long long now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}


// Compares whole path components, so /a/bc is not under /a/b, while a folder counts as under
// itself. Both paths must be normalised the same way.
bool is_under(const fs::path& dir, const fs::path& p) {
    auto d = dir.begin(), q = p.begin();
    for (; d != dir.end(); ++d, ++q)
        if (q == p.end() || *d != *q) return false;
    return true;
}

Door* find_door(int id) {
    if (id < 0 || size_t(id) >= sandbox.doors.size()) return nullptr;
    return sandbox.doors[size_t(id)].get();
}

void close_line(Door& d) {
    if (d.fd >= 0) ::close(d.fd);
    d.fd = -1;
}

void reap(Door& d, bool block) {
    // Once collected, a pid may be given to another process, so it must not be waited for again.
    if (d.ended || d.pid < 0) return;
    int status = 0;
    pid_t r;
    do r = waitpid(d.pid, &status, block ? 0 : WNOHANG);
    while (r < 0 && errno == EINTR);
    // With WNOHANG, waitpid returns 0 while the door runs; the state then stays as it was.
    if (r != d.pid) return;
    d.ended = true;
    // A door ended by SIGKILL (9) reports 137, as a shell would.
    d.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool write_all(int fd, const std::string& data) {
    size_t off = 0;
    while (off < data.size()) {
        // MSG_NOSIGNAL turns a write to a closed line into an error return; a SIGPIPE could end
        // the test program. send may take part of the data, hence the loop.
        ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        off += size_t(n);
    }
    return true;
}

// Programs read DOOR32.SYS by line position, so the order of these entries is the format.
std::string door32_text(const DoorOptions& o, int socket, int node) {
    const std::string lines[] = {
        "2",                       // communication type: telnet
        std::to_string(socket),    // the socket descriptor
        "115200",                  // baud rate
        "qova-test 1",             // BBS software and version
        "1",                       // user record number
        o.name,
        o.alias,
        std::to_string(o.level),
        std::to_string(o.minutes),
        o.ansi ? "1" : "0",        // emulation: 1 ANSI, 0 plain
        std::to_string(node),
    };
    std::string out;
    for (const std::string& l : lines) out += l + "\r\n";
    return out;
}

// The environment of a door whose clock runs `rate` times as fast: the
// time-faking library preloaded, its clock starting at the real time.
std::vector<std::string> fast_clock_environment(double rate) {
    std::vector<std::string> env;
    std::string preload = faketime_library();
    for (char** e = environ; *e; ++e) {
        std::string_view v(*e);
        if (v.starts_with("LD_PRELOAD=")) {
            // An existing preload list is kept behind the time-faking library; 11 is the length of
            // "LD_PRELOAD=".
            preload += " " + std::string(v.substr(11));
            continue;
        }
        // Inherited clock settings are dropped so that they cannot compete with the ones added
        // below.
        if (v.starts_with("FAKETIME") || v.starts_with("DONT_FAKE_MONOTONIC=")) continue;
        env.emplace_back(v);
    }
    char rate_text[32];
    std::snprintf(rate_text, sizeof rate_text, "%g", rate);
    env.push_back("LD_PRELOAD=" + preload);
    // A rate of 60 gives "+0 x60": no offset from the real time, sixty times the speed.
    env.push_back(std::string("FAKETIME=+0 x") + rate_text);
    // The door's programs count from the door's start, not from their own.
    env.push_back("FAKETIME_DONT_RESET=1");
    return env;
}

}  // namespace

std::string faketime_library() {
    std::error_code ec;
    return fs::is_regular_file(QOVA_FAKETIME_LIB, ec) ? QOVA_FAKETIME_LIB : "";
}

bool sandbox_begin(const std::string& test_dir, std::string& error) {
    const char* tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/qova-test-sandbox-XXXXXX";
    // mkdtemp replaces the X's in place, so templ holds the real directory name afterwards.
    if (!mkdtemp(templ.data())) {
        error = "cannot make a sandbox directory in " + fs::path(templ).parent_path().string();
        return false;
    }
    // Drops the last sandbox's copies and node count; the project is a separate global and
    // survives this.
    sandbox = Sandbox{};
    sandbox.root = templ;
    sandbox.test_dir = fs::absolute(test_dir).lexically_normal();
    std::string host = executable_dir();
    if (host.empty()) host = "./";
    std::error_code ec;
    fs::create_directory(sandbox.root + "/host", ec);
    // Each copy runs only if the step before it worked, so ec still holds the first failure at the
    // check below.
    if (!ec) fs::copy_file(host + "qova", sandbox.root + "/host/qova", ec);
    if (!ec) fs::copy(host + "lib", sandbox.root + "/host/lib", fs::copy_options::recursive, ec);
    if (ec) {
        error = "cannot copy the host (" + host + "qova and " + host + "lib) into the sandbox: " + ec.message();
        return false;
    }
    return true;
}

const std::string& sandbox_root() { return sandbox.root; }

void sandbox_end(bool keep) {
    for (auto& d : sandbox.doors) {
        // The negative pid signals the door's whole process group, including children that stayed
        // in it.
        if (!d->ended) kill(-d->pid, SIGHUP);
    }
    // One deadline serves every door together: three stubborn doors cost about 3 seconds, not 9.
    long long deadline = now_ms() + 3000;
    for (auto& d : sandbox.doors) {
        while (!d->ended && now_ms() < deadline) {
            // Pumping while waiting keeps the sockets drained, so a door blocked on output can get
            // as far as exiting.
            door_pump(20);
            reap(*d, false);
        }
        if (!d->ended) {
            kill(-d->pid, SIGKILL);
            reap(*d, true);
        }
        close_line(*d);
    }
    sandbox.doors.clear();
    // An empty root means no sandbox was made, or it has already ended, so there is nothing to
    // remove.
    if (!keep && !sandbox.root.empty()) {
        std::error_code ec;
        fs::remove_all(sandbox.root, ec);
    }
    sandbox.root.clear();
}

bool sandbox_set_project(const std::string& root, const std::vector<std::string>& exclude, std::string& error) {
    // Paths already handed out point into the existing copies; changing the project now would
    // split its files between two places.
    if (!sandbox.copies.empty()) {
        error = "project() comes before the first door or file the test touches";
        return false;
    }
    fs::path abs = (sandbox.test_dir / root).lexically_normal();
    std::error_code ec;
    if (!fs::is_directory(abs, ec)) {
        error = "the project " + abs.string() + " is no folder";
        return false;
    }
    // "a/.." normalises to "a/"; the trailing separator would spoil is_under
    if (!abs.has_filename()) abs = abs.parent_path();
    project = Project{abs, exclude};
    return true;
}

void sandbox_forget_project() { project = Project{}; }

std::string sandbox_path(const std::string& path) {
    if (sandbox.root.empty()) return "";
    fs::path abs = (sandbox.test_dir / path).lexically_normal();
    // A folder copied earlier is reused, so files written by one door are seen by the next. With
    // the test in /t and no project, "a/x.js" copies /t/a to dir1 and gives dir1/x.js; "a/y.js"
    // then gives dir1/y.js with no new copy.
    for (const DirCopy& c : sandbox.copies)
        if (is_under(c.from, abs)) return (c.to / abs.lexically_relative(c.from)).string();
    // A path outside the project still gets a copy of its own parent folder.
    fs::path from = !project.root.empty() && is_under(project.root, abs) ? project.root : abs.parent_path();
    std::error_code ec;
    if (!fs::is_directory(from, ec)) return "";
    fs::path to = fs::path(sandbox.root) / ("dir" + std::to_string(sandbox.copies.size() + 1));
    std::string error;
    if (!copy_project(from.string(), to.string(), project.exclude, error)) return "";
    // Recorded only after the copy succeeded, so a failed one is not taken for a usable folder
    // later.
    sandbox.copies.push_back({from, to});
    return (to / abs.lexically_relative(from)).string();
}

std::string sandbox_log() {
    if (sandbox.root.empty()) return "";
    return read_file(sandbox.root + "/host/QOVA.LOG").value_or("");
}

int door_start(const DoorOptions& o, std::string& error) {
    std::string script = sandbox_path(o.door);
    std::error_code ec;
    // A door the test names is source even where git ignores it.
    fs::path original = (sandbox.test_dir / o.door).lexically_normal();
    if (!script.empty() && !fs::exists(script, ec) && fs::is_regular_file(original, ec))
        fs::copy_file(original, script, ec);
    if (script.empty() || !fs::is_regular_file(script, ec)) {
        error = "door not found: " + (sandbox.test_dir / o.door).lexically_normal().string();
        return -1;
    }
    if (o.clock != 1 && faketime_library().empty()) {
        error = std::string("a door's clock runs faster through libfaketime, which is not installed (") +
                QOVA_FAKETIME_LIB + "; apt-get install libfaketime)";
        return -1;
    }
    int node = o.node > 0 ? o.node : sandbox.next_node;
    // After an explicit node 5 the next free one is 6; a later explicit 2 leaves that count alone.
    if (node >= sandbox.next_node) sandbox.next_node = node + 1;
    std::string node_dir = sandbox.root + "/node" + std::to_string(node);
    fs::create_directories(node_dir, ec);

    int sv[2];
    // Close-on-exec keeps both ends out of other doors. A stray copy held elsewhere would stop a
    // hangup from being seen.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        error = "cannot make a socket pair";
        return -1;
    }
    {
        std::ofstream drop(node_dir + "/DOOR32.SYS", std::ios::binary | std::ios::trunc);
        // The child inherits the descriptor under the same number, so sv[1] written here is still
        // right in the host. The enclosing block closes the file before the fork.
        drop << door32_text(o, sv[1], node);
    }
    auto door = std::make_unique<Door>();
    door->enter = o.enter;
    door->answers = o.answers;
    door->node = node;
    door->local_path = sandbox.root + "/local" + std::to_string(sandbox.doors.size() + 1) + ".txt";
    door->screen = std::make_unique<Screen>(o.rows, o.cols);

    // Everything the child needs is built before fork: after it, only
    // async-signal-safe calls until exec.
    std::vector<std::string> argv_s{sandbox.root + "/host/qova"};
    argv_s.insert(argv_s.end(), o.host_args.begin(), o.host_args.end());
    argv_s.push_back(script);
    argv_s.insert(argv_s.end(), o.args.begin(), o.args.end());
    std::vector<char*> argv;
    // These pointers lead into argv_s, which must not change from here until exec.
    for (std::string& s : argv_s) argv.push_back(s.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_s;
    if (o.clock != 1) env_s = fast_clock_environment(o.clock);
    std::vector<char*> envp;
    for (std::string& s : env_s) envp.push_back(s.data());
    envp.push_back(nullptr);
    int out = ::open(door->local_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    pid_t pid = fork();
    if (pid == 0) {
        // Parent and child both set the group, so it exists whichever runs first; signals to -pid
        // rely on it.
        setpgid(0, 0);
        // An ignored SIGPIPE would stay ignored across exec, so the door gets the default back.
        signal(SIGPIPE, SIG_DFL);
        if (chdir(node_dir.c_str()) != 0) _exit(127);
        // dup2 leaves close-on-exec off on the new descriptor, so standard input and output
        // survive exec.
        if (in >= 0) dup2(in, 0);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        // Cleared in the child alone, so this door's host keeps its own socket.
        fcntl(sv[1], F_SETFD, 0);
        if (env_s.empty()) execv(argv[0], argv.data());
        else execve(argv[0], argv.data(), envp.data());
        // A failed exec shows up as exit code 127 from door_wait, since door_start has already
        // returned a caller number. _exit skips the parent's exit handlers and buffered output.
        _exit(127);
    }
    // The parent also gives up its copy of the door's socket below; while it held one, the
    // caller's end would not read end of file when the door exits.
    if (out >= 0) ::close(out);
    if (in >= 0) ::close(in);
    ::close(sv[1]);
    if (pid < 0) {
        ::close(sv[0]);
        error = "cannot start the door";
        return -1;
    }
    setpgid(pid, pid);
    door->pid = pid;
    door->fd = sv[0];
    sandbox.doors.push_back(std::move(door));
    return int(sandbox.doors.size() - 1);
}

int door_node(int id) {
    Door* d = find_door(id);
    return d ? d->node : 0;
}

Screen* door_screen(int id) {
    Door* d = find_door(id);
    return d ? d->screen.get() : nullptr;
}

void door_pump(int timeout_ms) {
    // fds and who run in parallel: entry i of both belongs to the same door, closed lines being
    // left out.
    std::vector<pollfd> fds;
    std::vector<Door*> who;
    for (auto& d : sandbox.doors) {
        if (d->fd < 0) continue;
        fds.push_back(pollfd{d->fd, POLLIN, 0});
        who.push_back(d.get());
    }
    if (fds.empty()) {
        if (timeout_ms > 0) poll(nullptr, 0, timeout_ms);
    } else if (poll(fds.data(), fds.size(), timeout_ms) > 0) {
        for (size_t i = 0; i < fds.size(); ++i) {
            // A hangup or error also sets revents; the read then returns 0 or fails, which closes
            // the line.
            if (!fds[i].revents) continue;
            Door& d = *who[i];
            char buf[16384];
            ssize_t n = ::read(d.fd, buf, sizeof buf);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) {
                close_line(d);
                continue;
            }
            d.received += n;
            d.screen->feed(std::string_view(buf, size_t(n)));
            // Replies are taken even when the door gets none, so they do not pile up in the
            // screen.
            std::string replies = d.screen->take_replies();
            if (!replies.empty() && d.answers) write_all(d.fd, replies);
        }
    }
    for (auto& d : sandbox.doors) reap(*d, false);
}

bool door_settle(int quiet_ms, int max_ms) {
    long long end = now_ms() + max_ms;
    for (;;) {
        // Quiet means nothing came for the whole time, however the pump's
        // waits fall: each arrival starts the time again.
        long long quiet_from = now_ms(), before = 0;
        // The counts only grow, so a changed sum means that some door sent something.
        for (auto& d : sandbox.doors) before += d->received;
        for (;;) {
            long long left = quiet_from + quiet_ms - now_ms();
            // With quiet_ms 100, a byte at 80 ms restarts the wait, and true comes at about 180
            // ms. Quiet is tested before the limit, so reaching both at once counts as quiet.
            if (left <= 0) return true;
            if (now_ms() >= end) return false;
            door_pump(int(std::min<long long>(left, end - now_ms())));
            long long after = 0;
            for (auto& d : sandbox.doors) after += d->received;
            if (after != before) break;
        }
        if (now_ms() >= end) return false;
    }
}

bool door_send(int id, const std::string& bytes) {
    Door* d = find_door(id);
    if (!d || d->fd < 0) return false;
    return write_all(d->fd, bytes);
}

long long door_received(int id) {
    Door* d = find_door(id);
    return d ? d->received : 0;
}

EnterForm door_enter_form(int id) {
    Door* d = find_door(id);
    return d ? d->enter : EnterForm::CrLf;
}

// Closes the caller's end without signalling the door, which may run on; door_wait still gives its
// exit code.
void door_hangup(int id) {
    Door* d = find_door(id);
    if (d) close_line(*d);
}

bool door_online(int id) {
    Door* d = find_door(id);
    return d && d->fd >= 0;
}

void door_signal(int id, int sig) {
    Door* d = find_door(id);
    // Until it is collected, an exited door still holds its pid, so checking ended keeps the
    // signal from reaching a later process with that number.
    if (d && !d->ended) kill(-d->pid, sig);
}

int door_wait(int id, int timeout_ms) {
    Door* d = find_door(id);
    if (!d) return -1;
    long long deadline = now_ms() + timeout_ms;
    for (;;) {
        reap(*d, false);
        if (d->ended) return d->exit_code;
        long long left = deadline - now_ms();
        if (left <= 0) return -1;
        // The end of a process does not itself wake poll, so waits are cut into 20 ms slices with
        // a check after each.
        door_pump(int(std::min(left, 20LL)));
    }
}

std::string door_local_screen(int id) {
    Door* d = find_door(id);
    return d ? read_file(d->local_path).value_or("") : "";
}
