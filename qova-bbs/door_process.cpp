#include "door_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <grp.h>
#include <pwd.h>

#include <cerrno>

bool find_door_user(const std::string& name, DoorUser& out, std::string& error) {
    errno = 0;
    const passwd* pw = getpwnam(name.c_str());
    if (!pw) {
        error = "no user named " + name;
        return false;
    }
    out.uid = pw->pw_uid;
    out.gid = pw->pw_gid;
    int count = 32;
    out.groups.assign(size_t(count), 0);
    if (getgrouplist(name.c_str(), pw->pw_gid, out.groups.data(), &count) < 0) {
        out.groups.assign(size_t(count), 0);
        getgrouplist(name.c_str(), pw->pw_gid, out.groups.data(), &count);
    }
    out.groups.resize(size_t(count));
    return true;
}

namespace {

void limit(int resource, uint64_t value) {
    if (value == 0) return;
    rlimit r{rlim_t(value), rlim_t(value)};
    setrlimit(resource, &r);
}

}  // namespace

pid_t launch_door(const DoorLaunch& l) {
    // Everything the child needs is made before the fork.
    std::vector<char*> argv;
    for (const std::string& a : l.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    sigset_t none;
    sigemptyset(&none);
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    unsigned max_fd = files.rlim_cur == RLIM_INFINITY || files.rlim_cur > 65536 ? 65536 : unsigned(files.rlim_cur);
    const char* dir = l.dir.c_str();

    pid_t pid = fork();
    if (pid != 0) {
        // Also here, so a signal sent at once reaches the group.
        if (pid > 0) setpgid(pid, pid);
        return pid;
    }
    // Only async-signal-safe calls from here to execve.
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &dfl, nullptr);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // A group of its own: Ctrl-C on the BBS console is for the BBS.
    setpgid(0, 0);
    dup2(l.stdin_fd, 0);
    dup2(l.output_fd, 1);
    dup2(l.output_fd, 2);
    // The socket is the one descriptor beyond the standard three that the
    // door gets: the BBS's own are close-on-exec, and whatever the BBS was
    // itself started with is closed here.
    unsigned sock = unsigned(l.socket);
    fcntl(l.socket, F_SETFD, 0);
    if (sock > 3 && close_range(3, sock - 1, 0) != 0)
        for (unsigned fd = 3; fd < sock; ++fd) close(int(fd));
    if (close_range(sock + 1, ~0U, 0) != 0)
        for (unsigned fd = sock + 1; fd < max_fd; ++fd) close(int(fd));
    limit(RLIMIT_CPU, l.cpu_seconds);
    limit(RLIMIT_AS, l.memory_bytes);
    limit(RLIMIT_NOFILE, l.open_files);
    limit(RLIMIT_NPROC, l.processes);
    // The user last, and all of it or nothing: a door never runs as root
    // because handing it over failed half way.
    if (l.user && (setgroups(l.user->groups.size(), l.user->groups.data()) != 0 || setgid(l.user->gid) != 0 ||
                   setuid(l.user->uid) != 0)) {
        static const char msg[] = "qova-bbs: cannot run the door as its user\n";
        ssize_t ignored = write(2, msg, sizeof msg - 1);
        (void)ignored;
        _exit(126);
    }
    if (chdir(dir) == 0) execve(argv[0], argv.data(), environ);
    static const char msg[] = "qova-bbs: cannot run the door host\n";
    ssize_t ignored = write(2, msg, sizeof msg - 1);
    (void)ignored;
    _exit(127);
}

void signal_door(pid_t pid, int sig) {
    if (kill(-pid, sig) != 0) kill(pid, sig);
}
