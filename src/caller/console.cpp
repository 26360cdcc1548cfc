#include "caller/console.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "caller/connection_record.h"
#include "caller/local_screen.h"
#include "util/clock.h"
#include "util/fd.h"

namespace {

// A BBS that takes the node back ends the door with SIGHUP or SIGTERM. The
// handler only notes the signal: waits return, the carrier counts as dropped
// and the door ends as for a lost carrier, tidy-up included. A watchdog (or a
// second signal) ends the process at once if the door does not end in time.
// The noted signal is end_signal (util/clock.h), which also ends sleeps.
//
// A caller who leaves without a signal from the BBS (the connection closes,
// a send fails or stalls, the door hangs up) starts the same watchdog with
// a longer grace, so that a door looping in its exit handler cannot hold
// the node. The watchdog is the process's one alarm(); the deadline first
// set stays unless a signal's is sooner.

// What the running watchdog waits for: 0 none yet, kWatchdogCarrier the
// carrier's grace, else the signal whose grace it is.
constexpr int kWatchdogCarrier = -1;
volatile sig_atomic_t watchdog_cause = 0;

// The watchdog's log lines, made before any signal can need them, in
// storage that no destructor takes away while a signal may still come.
char watchdog_line_carrier[128];
char watchdog_line_hup[128];
char watchdog_line_term[128];
char watchdog_line_exit[32];

void make_watchdog_lines() {
    const char* format = "The door did not end within %u s after %s; the host ended it";
    std::snprintf(watchdog_line_carrier, sizeof watchdog_line_carrier, format, kCarrierGraceSeconds,
                  "the caller left");
    std::snprintf(watchdog_line_hup, sizeof watchdog_line_hup, format, kSignalGraceSeconds, "SIGHUP");
    std::snprintf(watchdog_line_term, sizeof watchdog_line_term, format, kSignalGraceSeconds, "SIGTERM");
    std::snprintf(watchdog_line_exit, sizeof watchdog_line_exit, "Exit %d", kCarrierGraceExitCode);
}

void note_in_handler(const char* text) {
    if (caller.note_in_handler) caller.note_in_handler(text);
}

// The console gets its settings back before the signal's default action runs.
void restore_console_and_die(int sig) {
    if (caller.terminal_saved) tcsetattr(0, TCSANOW, &caller.saved_terminal);
    signal(sig, SIG_DFL);
    raise(sig);
}

void on_end_signal(int sig) {
    if (end_signal != 0) restore_console_and_die(end_signal);
    end_signal = sig;
    const unsigned left = alarm(kSignalGraceSeconds);
    if (left != 0 && left < kSignalGraceSeconds) {
        alarm(left);  // the carrier's grace ends sooner and stays
    } else {
        watchdog_cause = sig;
    }
}

// The door did not end in time: the log says so, the console is restored,
// and the process ends by the BBS's signal, or with kCarrierGraceExitCode.
void on_watchdog(int) {
    const int cause = watchdog_cause;
    note_in_handler(cause == SIGHUP    ? watchdog_line_hup
                    : cause == SIGTERM ? watchdog_line_term
                                       : watchdog_line_carrier);
    if (end_signal != 0) restore_console_and_die(end_signal);
    note_in_handler(watchdog_line_exit);
    if (caller.terminal_saved) tcsetattr(0, TCSANOW, &caller.saved_terminal);
    _exit(kCarrierGraceExitCode);
}

void catch_signal(int sig, void (*handler)(int)) {
    struct sigaction sa {};
    sa.sa_handler = handler;  // no SA_RESTART: a wait in progress returns at once
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
}

// Tells the runtime library which signal ended the door, through the
// environment; setenv is no call for a signal handler, so it happens here.
void publish_end_signal() {
    static bool published = false;
    if (published) return;
    published = true;
    setenv(kEndSignalVariable, end_signal == SIGHUP ? "SIGHUP" : "SIGTERM", 1);
}

void console_raw() {
    termios t{};
    if (tcgetattr(0, &t) != 0) return;  // standard input is not a terminal
    caller.saved_terminal = t;
    caller.terminal_saved = true;
    struct sigaction sa {};
    sa.sa_handler = restore_console_and_die;
    sa.sa_flags = SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    cfmakeraw(&t);
    // Keep "\n" shown as CR LF on the console, unless the console passes
    // the door's bytes on to a BBS as they are (-C): a pseudo-terminal that
    // processed output would turn each CR LF into CR CR LF there.
    if (!local_screen_switches.console_cp437) t.c_oflag |= OPOST | ONLCR;
    tcsetattr(0, TCSANOW, &t);
}

constexpr size_t kConsoleReadMax = 64;

// Set once the console keyboard has reached end of file or failed for good, so
// that waits stop watching a descriptor that would always be "ready".
bool console_ended = false;

}  // namespace

void console_open() {
    unsetenv(kEndSignalVariable);
    make_watchdog_lines();
    catch_signal(SIGHUP, on_end_signal);
    catch_signal(SIGTERM, on_end_signal);
    catch_signal(SIGALRM, on_watchdog);
    console_raw();
}

void console_close() {
    // The door has ended: what is left is the exit.
    if (watchdog_cause != 0) alarm(0);
    if (caller.terminal_saved) tcsetattr(0, TCSANOW, &caller.saved_terminal);
    caller.terminal_saved = false;
}

// The caller is gone: from now the door has kCarrierGraceSeconds to end,
// whatever its code does, unless a signal's watchdog already runs.
void drop_carrier() {
    caller.carrier = false;
    if (watchdog_cause != 0) return;
    // The BBS's signals wait meanwhile, so that their deadline is not
    // overwritten by this one.
    sigset_t ends, old;
    sigemptyset(&ends);
    sigaddset(&ends, SIGHUP);
    sigaddset(&ends, SIGTERM);
    sigprocmask(SIG_BLOCK, &ends, &old);
    if (watchdog_cause == 0) {
        watchdog_cause = kWatchdogCarrier;
        alarm(kCarrierGraceSeconds);
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

bool ended_by_bbs() {
    if (end_signal == 0) return false;
    publish_end_signal();
    caller.carrier = false;
    return true;
}

bool console_watched() { return caller.terminal_saved && !console_ended; }

void console_wait(int ms) {
    pollfd p{0, POLLIN, 0};
    poll(&p, 1, ms);
}

std::string console_keys_read() {
    if (!console_watched()) return {};
    pollfd p{0, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return {};
    char buf[kConsoleReadMax];
    const ssize_t n = read_retry(0, buf, sizeof buf);
    if (n > 0) return std::string(buf, size_t(n));
    if (n == 0 || errno != EAGAIN) console_ended = true;
    return {};
}
