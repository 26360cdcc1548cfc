// The clock, the environment and shell commands.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "bridge/marshal.h"
#include "natives/natives.h"
#include "util/clock.h"

extern char** environ;

namespace {

// The value of `name` in the process's environment; "" when unset.
std::string_view env_value(std::string_view name) {
    for (char** e = environ; *e != nullptr; ++e) {
        std::string_view entry(*e);
        size_t eq = entry.find('=');
        if (eq != std::string_view::npos && entry.substr(0, eq) == name) return entry.substr(eq + 1);
    }
    return {};
}

// Runs `command` with /bin/sh -c and waits; its exit status, 0 for a command
// ended by a signal, 255 when no child ran or the wait cannot go on.
int run_shell(std::string_view text) {
    const std::string command(text);
    char sh[] = "/bin/sh";
    char dash_c[] = "-c";
    char* argv[] = {sh, dash_c, const_cast<char*>(command.c_str()), nullptr};

    // The interrupt and quit keys act on the command only while it runs.
    struct sigaction ignore {}, old_int {}, old_quit {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &old_int);
    sigaction(SIGQUIT, &ignore, &old_quit);
    sigset_t chld, old_mask;
    sigemptyset(&chld);
    sigaddset(&chld, SIGCHLD);
    sigprocmask(SIG_BLOCK, &chld, &old_mask);

    int status = -1;
    pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls until execve.
        sigaction(SIGINT, &old_int, nullptr);
        sigaction(SIGQUIT, &old_quit, nullptr);
        sigprocmask(SIG_SETMASK, &old_mask, nullptr);
        // The host ignores SIGPIPE for its sockets; commands get the usual
        // behaviour back, so "producer | head" ends instead of spinning.
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        sigaction(SIGPIPE, &dfl, nullptr);
        execve(sh, argv, environ);
        _exit(127);
    }
    if (pid > 0) {
        int st = 0;
        for (;;) {
            if (waitpid(pid, &st, 0) == pid) {
                status = st;
                break;
            }
            // A wait that fails for another reason (SIGCHLD ignored, so the
            // system reaped the child) would fail forever.
            if (errno != EINTR) break;
        }
    }

    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGQUIT, &old_quit, nullptr);
    sigprocmask(SIG_SETMASK, &old_mask, nullptr);
    return status == -1 ? 255 : (status >> 8) & 0xFF;
}

}  // namespace

duk_ret_t n_sleep(duk_context* ctx) {
    int32_t ms = get_int_arg(ctx, 0);
    sleep_ms(ms > 0 ? uint32_t(ms) : 0);
    return 0;
}

duk_ret_t n_ticks(duk_context* ctx) {
    duk_push_number(ctx, double(ticks_ms()));
    return 1;
}

duk_ret_t n_getenv(duk_context* ctx) {
    push_host_string(ctx, env_value(get_string_arg(ctx, 0)));
    return 1;
}

duk_ret_t n_exec(duk_context* ctx) {
    std::string_view command = get_string_arg(ctx, 0);
    duk_push_int(ctx, command.empty() ? 0 : run_shell(command));
    return 1;
}
