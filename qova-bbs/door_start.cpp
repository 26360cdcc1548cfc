/*
 * Turns a call into a running door process: the directory and dropfile are written, the log opened
 * and the host launched, and only then are the pid, start time and phase recorded in the call. The
 * log and socket pair opened on the way are closed again on failure with errno kept. The directory
 * name and the rlogin converters are set first, so they stay changed even when the start fails.
 */
#include "door_start.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "door32.h"
#include "util/clock.h"
#include "util/fd.h"

namespace {

bool write_file(const std::string& path, const std::string& text) {
    const int fd = open_retry(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    const bool written = write_all(fd, text);
    // close stands first in the condition so that a failed write cannot skip it and leak the
    // descriptor.
    return close(fd) == 0 && written;
}

// mkdir -p; false with errno set when the directory cannot be made.
bool make_dirs(const std::string& path) {
    // Stops at each slash and at the end: "/a/b" makes "/a", then "/a/b". Starting at 1 skips the
    // empty prefix before a leading slash.
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at < path.size() && path[at] != '/') continue;
        if (mkdir(path.substr(0, at).c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    return true;
}

// Keeps errno across the clean-up of a failed start.
void close_keeping_errno(int fd) {
    const int saved = errno;
    if (fd >= 0) close(fd);
    errno = saved;
}

}  // namespace

bool terminal_lacks_ansi(const std::string& terminal) {
    std::string t;
    for (char ch : terminal) t += (ch >= 'A' && ch <= 'Z') ? char(ch - 'A' + 'a') : ch;
    return t == "dumb" || t == "tty" || t == "glasstty" || t == "unknown";
}

std::string doors_log_text(const ServerConfig& cfg) {
    bool verbose = false, off = false;  // the last of -V and -Q counts, as for the host
    for (const std::string& o : cfg.host_options) {
        if (o == "-V") verbose = true, off = false;
        if (o == "-Q") off = true, verbose = false;
    }
    if (off) return "the doors keep no QOVA.LOG (qova -Q)";
    char real[PATH_MAX];
    std::string host = realpath(cfg.host.c_str(), real) ? real : cfg.host;
    // Without a slash in `host`, rfind gives npos and adding 1 wraps to 0, so the directory part
    // is empty.
    return "the doors log to " + host.substr(0, host.rfind('/') + 1) + "QOVA.LOG" + (verbose ? " (verbose)" : "");
}

bool start_call_door(Call& c, const DoorStartPlan& plan) {
    const FrontResult& r = c.front->result();
    const DoorEntry& d = c.door_entry();
    c.dir = plan.node_dir;
    if (c.rlogin) {
        // An rlogin stream is raw both ways: the door reads it raw too.
        c.to_utf8 = Cp437ToUtf8(false);
        c.to_cp437 = Utf8ToCp437(false);
    }
    // A relayed caller's door talks CP437 to our end of a socket pair.
    int pair[2] = {-1, -1};
    if (c.relayed() && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
    const int door_socket = c.relayed() ? pair[1] : c.fd;
    Door32Caller caller{door_socket, c.user, d.level, d.minutes, c.node, r.speed, !terminal_lacks_ansi(r.terminal)};
    bool ready = make_dirs(c.dir) && write_file(c.dir + "/DOOR32.SYS", door32_text(caller));
    // The door writes its log in the node's directory.
    if (ready && plan.user) ready = chown(c.dir.c_str(), plan.user->uid, plan.user->gid) == 0;
    // Opened here, before the child changes user, and inherited as its output; a failed earlier
    // step reaches the clean-up below as -1.
    const int log_fd = ready ? open((c.dir + "/door.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644) : -1;
    if (log_fd < 0) {
        close_keeping_errno(pair[0]);
        close_keeping_errno(pair[1]);
        return false;
    }
    DoorLaunch launch;
    launch.argv = {c.config->host, "-D", c.dir + "/DOOR32.SYS"};
    if (c.rlogin) launch.argv.push_back("-R");
    launch.argv.insert(launch.argv.end(), c.config->host_options.begin(), c.config->host_options.end());
    launch.argv.push_back(d.script);
    launch.argv.insert(launch.argv.end(), d.args.begin(), d.args.end());
    launch.dir = d.dir.empty() ? c.dir : d.dir;
    launch.socket = door_socket;
    launch.stdin_fd = plan.devnull;
    launch.output_fd = log_fd;
    launch.cpu_seconds = d.limits.cpu_seconds;
    // A limit of 0 MB stays 0, which launch_door takes as no limit to set.
    launch.memory_bytes = d.limits.memory_mb * 1024 * 1024;
    launch.open_files = d.limits.open_files;
    launch.processes = d.limits.processes;
    launch.user = plan.user;
    const pid_t pid = launch_door(launch);
    close_keeping_errno(log_fd);
    // The child has its own copy; while ours stayed open, the door's exit would not show as end of
    // stream on pair[0].
    close_keeping_errno(pair[1]);
    if (pid < 0) {
        close_keeping_errno(pair[0]);
        return false;
    }
    // Stays -1 for a caller who is not relayed, since the door then holds the caller's own socket.
    c.door_fd = pair[0];
    c.pid = pid;
    c.started = ticks_ms();
    c.phase = Call::Phase::Running;
    return true;
}
