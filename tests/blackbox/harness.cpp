/*
 * Starts a program in a forked child, collects its output and ending under one time limit, and
 * gives the tests throw-away directories and socket callers to run it with. A run goes from
 * TempInstall through run_process to Process, whose start must come before anything that waits.
 * The child's pid is reset to -1 once it has been collected, and the destructor relies on that.
 * Descriptors are created close-on-exec, so the program gets just those that start hands over on
 * purpose.
 */
#include "harness.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

// Steady clock, so a change of the system time cannot stretch or cut a deadline.
int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Reads from `fd` until `want` (unless null) has been seen, the stream ends
// or timeout_ms passed; all it read.
std::string read_for(int fd, const std::string* want, int timeout_ms) {
    std::string got;
    int64_t deadline = now_ms() + timeout_ms;
    char buf[65536];
    // The search covers everything read so far, so a text split over two reads is still found.
    while (!want || got.find(*want) == std::string::npos) {
        int left = int(deadline - now_ms());
        if (left <= 0) break;
        pollfd p{fd, POLLIN, 0};
        // A time-out or an interrupted poll goes back to the top, where the time left is worked
        // out again.
        if (poll(&p, 1, left) <= 0) continue;
        // Waiting for a text reads in small steps, leaving more of what
        // follows it to the next read.
        ssize_t n = read(fd, buf, want ? 4096 : sizeof buf);
        if (n <= 0) break;
        got.append(buf, size_t(n));
    }
    return got;
}

}  // namespace

Process::~Process() {
    // After wait or kill_now the pid is -1, so a number the system may have given to another
    // process is not signalled.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (out_fd_ >= 0) close(out_fd_);
    if (in_fd_ >= 0) close(in_fd_);
}

void Process::start(const std::string& exe, const RunOptions& opts) {
    int out[2] = {-1, -1}, in[2] = {-1, -1};
    if (opts.console < 0 && pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    if (opts.input_pipe && pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    timeout_ms_ = opts.timeout_ms;
    // Argument and environment arrays are built before the fork. They point into the strings of
    // argv_s and env_s, so neither vector may grow once its pointers are taken.
    std::vector<std::string> argv_s{exe};
    argv_s.insert(argv_s.end(), opts.args.begin(), opts.args.end());
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    // An extra entry takes the place of an inherited one of the same name
    // (getenv would find the inherited one first).
    std::vector<std::string> env_s;
    for (char** e = environ; *e; ++e) {
        const std::string_view entry(*e);
        const size_t eq = entry.find('=');
        // The name keeps its "=", so an extra "PATH=x" replaces "PATH=/bin" but leaves "PATHEXT=y"
        // alone.
        const std::string_view name = eq == std::string_view::npos ? entry : entry.substr(0, eq + 1);
        if (std::none_of(opts.env.begin(), opts.env.end(), [&](const std::string& x) { return x.starts_with(name); }))
            env_s.emplace_back(entry);
    }
    env_s.insert(env_s.end(), opts.env.begin(), opts.env.end());
    std::vector<char*> envp;
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);
    // A bare program name has no parent path; cwd then stays empty and the child keeps the current
    // directory.
    std::string cwd = opts.cwd.empty() ? fs::path(exe).parent_path().string() : opts.cwd;

    pid_ = fork();
    if (pid_ == 0) {
        if (opts.console >= 0) {
            // Only a session leader can take a controlling terminal, so setsid has to come before
            // the ioctl.
            setsid();
            ioctl(opts.console, TIOCSCTTY, 0);
            dup2(opts.console, 0);
            dup2(opts.console, 1);
            dup2(opts.console, 2);
        } else {
            dup2(opts.input_pipe ? in[0] : open("/dev/null", O_RDONLY), 0);
            dup2(out[1], 1);
            dup2(out[1], 2);
        }
        for (int fd : opts.inherit_fds) {
            // The flag is cleared after the fork, so the parent's descriptor stays close-on-exec
            // and does not leak into other children.
            int flags = fcntl(fd, F_GETFD);
            fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC);
        }
        // Must follow the dup2 calls, which would otherwise fill 0 to 2 again.
        for (int fd : opts.closed_fds) close(fd);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        // Groups go first: after setuid to an ordinary user the child may no longer change them.
        if (opts.gid >= 0 && (setgroups(0, nullptr) != 0 || setgid(gid_t(opts.gid)) != 0)) _exit(125);
        if (opts.uid >= 0 && setuid(uid_t(opts.uid)) != 0) _exit(125);
        if (opts.before_exec) opts.before_exec();
        // The PATH search uses the parent's inherited environment, not envp. If it fails, _exit
        // skips the exit handlers and stdio buffers copied from the test, and 127 reaches the
        // caller like any other exit code.
        execvpe(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    if (pid_ < 0) {
        for (int fd : {out[0], out[1], in[0], in[1]})
            if (fd >= 0) close(fd);
        throw std::runtime_error("fork");
    }
    // The parent's copy of the write end would keep the pipe open, and finish would never see the
    // end of the output.
    if (out[1] >= 0) close(out[1]);
    if (in[0] >= 0) close(in[0]);
    out_fd_ = out[0];
    in_fd_ = in[1];
}

// Needs a child not yet collected. It looks before checking the deadline, so a time-out of 0 still
// notices one that has already ended. On false the child keeps running and `r` is unchanged.
bool Process::wait(int timeout_ms, RunResult& r, const std::function<void()>& meanwhile) {
    int64_t deadline = now_ms() + timeout_ms;
    int status = 0;
    for (;;) {
        if (waitpid(pid_, &status, WNOHANG) == pid_) break;
        if (now_ms() > deadline) return false;
        if (meanwhile) meanwhile();
        else usleep(2000);
    }
    pid_ = -1;
    if (WIFEXITED(status)) {
        r.exited = true;
        r.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        r.signal = WTERMSIG(status);
    }
    return true;
}

// If the child exits just before the signal arrives, `signal` stays as it was and the exit code is
// not recorded.
void Process::kill_now(RunResult& r) {
    r.timed_out = true;
    int status = 0;
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    pid_ = -1;
    if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
}

RunResult Process::finish() {
    RunResult r;
    int64_t deadline = now_ms() + timeout_ms_;
    char buf[65536];
    // The stream ends when every copy of the write end is closed, so a background process left by
    // the child holds this loop until the deadline. With a console there is no pipe and the loop
    // is skipped.
    while (out_fd_ >= 0) {
        int left = int(deadline - now_ms());
        if (left <= 0) {
            r.timed_out = true;
            break;
        }
        pollfd p{out_fd_, POLLIN, 0};
        int rc = poll(&p, 1, left);
        if (rc < 0 && errno == EINTR) continue;
        if (rc <= 0) continue;
        ssize_t n = read(out_fd_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        r.out.append(buf, size_t(n));
    }
    if (out_fd_ >= 0) {
        close(out_fd_);
        out_fd_ = -1;
    }
    // The output pipe may close before the process ends (a child that closed
    // its standard output); wait for it within the same deadline.
    if (r.timed_out || !wait(int(std::max<int64_t>(deadline - now_ms(), 0)), r)) kill_now(r);
    return r;
}

TempInstall::TempInstall(const std::string& exe_source) {
    char tmpl[] = "/tmp/qova-test-XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
    dir_ = tmpl;
    // A copy, not a link: the host finds its directory through /proc/self/exe.
    fs::copy_file(exe_source, exe());
    fs::permissions(exe(), fs::perms::owner_all);
}

TempInstall::~TempInstall() {
    std::error_code ec;
    // A test may have taken write permission off the directory; it is restored so the contents can
    // be deleted. The error codes keep the destructor from throwing.
    fs::permissions(dir_, fs::perms::owner_all, ec);
    fs::remove_all(dir_, ec);
}

void TempInstall::write_lib(const std::string& js, const std::string& lib) {
    fs::create_directories(path(lib));
    write_file(lib + "/qova.js", js);
}

void TempInstall::write_file(const std::string& rel, const std::string& content) const {
    fs::path p = path(rel);
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << content;
}

// A missing file reads as "", the same as an empty one; use exists() to tell them apart.
std::string TempInstall::read_file(const std::string& rel) const {
    std::ifstream f(path(rel), std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

bool TempInstall::exists(const std::string& rel) const { return fs::exists(path(rel)); }

std::string TempInstall::log() const {
    std::istringstream in(read_file("QOVA.LOG"));
    std::string line, out;
    while (std::getline(in, line)) {
        // "yyyy-mm-dd hh:nn:ss " is 20 bytes
        bool stamped = line.size() >= 20 && line[4] == '-' && line[7] == '-' && line[10] == ' ' &&
                       line[13] == ':' && line[16] == ':' && line[19] == ' ';
        // The "|" marks a line without a stamp, such as the second line of a message: "a\nb" comes
        // back as "a" and "|b".
        out += stamped ? line.substr(20) : "|" + line;
        out += '\n';
    }
    return out;
}

// With input_pipe the write end stays open until `p` goes, so a child that reads its input to the
// end runs into the time-out.
RunResult run_process(const std::string& exe, const RunOptions& opts) {
    Process p;
    p.start(exe, opts);
    return p.finish();
}

RunResult TempInstall::run(RunOptions opts) const {
    if (opts.cwd.empty()) opts.cwd = dir_;
    return run_process(exe(), opts);
}

RunResult TempInstall::run(std::vector<std::string> args) const {
    RunOptions o;
    o.args = std::move(args);
    return run(o);
}

SocketPair::SocketPair() {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) throw std::runtime_error("socketpair");
    mine = sv[0];
    theirs = sv[1];
}

SocketPair::~SocketPair() {
    if (mine >= 0) close(mine);
    close_theirs();
}

// Call it once the child has started: while the test holds this end too, `mine` sees no end of
// stream when the child exits.
void SocketPair::close_theirs() {
    if (theirs >= 0) close(theirs);
    theirs = -1;
}

// The descriptor is written as a number, so the child must inherit `fd` under that same number
// through inherit_fds.
std::string door32_for_socket(int fd, const std::string& name) {
    return "2\r\n" + std::to_string(fd) + "\r\n38400\r\nTest BBS 1.0\r\n7\r\n" + name +
           "\r\nTester\r\n50\r\n30\r\n1\r\n3\r\n";
}

std::string read_until(int fd, const std::string& want, int timeout_ms) {
    return read_for(fd, &want, timeout_ms);
}

std::string read_all(int fd, int timeout_ms) { return read_for(fd, nullptr, timeout_ms); }

// A short write continues from `off`. If the peer has closed, SIGPIPE comes before the exception
// unless the process ignores it.
void write_all(int fd, const std::string& data) {
    size_t off = 0;
    while (off < data.size()) {
        ssize_t n = write(fd, data.data() + off, data.size() - off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("write");
        off += size_t(n);
    }
}

// The arguments go into a shell command unquoted, so they must hold no spaces or shell characters.
bool stage_install(const std::string& destdir, const std::string& prefix) {
    const std::string build = fs::path(QOVA_EXE).parent_path().string();
    const std::string cmd = "make -s -C " QOVA_SOURCE_DIR " install-tree BUILD=" + build + " DESTDIR=" + destdir +
                            " PREFIX=" + prefix + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}
