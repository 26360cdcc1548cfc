#include "caller/connection.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "caller/local_screen.h"
#include "caller/telnet_filter.h"
#include "util/clock.h"
#include "util/fd.h"

CallerConnection caller;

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

// Tells the runtime library which signal ended the door, through the
// environment; setenv is no call for a signal handler, so it happens here.
void publish_end_signal() {
    static bool published = false;
    if (published) return;
    published = true;
    setenv(kEndSignalVariable, end_signal == SIGHUP ? "SIGHUP" : "SIGTERM", 1);
}

// True once the BBS has ended the door; the carrier then counts as gone.
bool ended_by_bbs() {
    if (end_signal == 0) return false;
    publish_end_signal();
    caller.carrier = false;
    return true;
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
    if (!caller.console_cp437) t.c_oflag |= OPOST | ONLCR;
    tcsetattr(0, TCSANOW, &t);
}

constexpr size_t kConsoleReadMax = 64;
constexpr size_t kReceiveMax = 1024;

// Set once the console keyboard has reached end of file or failed for good, so
// that waits stop watching a descriptor that would always be "ready".
bool console_ended = false;

bool console_watched() { return caller.terminal_saved && !console_ended; }

// Waits up to `ms` for a console key; returns at once on a signal.
void wait_console(int ms) {
    pollfd p{0, POLLIN, 0};
    poll(&p, 1, ms);
}

void note(const std::string& text) {
    if (caller.note) caller.note(text);
}

// Reads QOVA_SEND_STALL (whole seconds, at least 1); the default otherwise.
int32_t send_stall_from_env() {
    const char* v = std::getenv("QOVA_SEND_STALL");
    if (v == nullptr || *v == '\0') return kSendStallMs;
    char* end = nullptr;
    long s = std::strtol(v, &end, 10);
    if (*end != '\0' || s < 1) return kSendStallMs;
    return int32_t(std::min<long>(s, INT_MAX / 1000) * 1000);
}

}  // namespace

void caller_open(int64_t socket, bool telnet) {
    caller.telnet = telnet;
    caller.carrier = true;
    caller.send_stall_ms = send_stall_from_env();
    unsetenv(kEndSignalVariable);
    make_watchdog_lines();
    catch_signal(SIGHUP, on_end_signal);
    catch_signal(SIGTERM, on_end_signal);
    catch_signal(SIGALRM, on_watchdog);
    console_raw();
    if (socket < 0) {
        caller.local_mode = true;
    } else {
        caller.local_mode = false;
        caller.socket = socket;
    }
}

void caller_close() {
    caller_flush();
    // The door has ended: what is left is the exit.
    if (watchdog_cause != 0) alarm(0);
    if (caller.terminal_saved) tcsetattr(0, TCSANOW, &caller.saved_terminal);
    caller.terminal_saved = false;
}

namespace {

// Sends every byte, waiting while the socket is full; false on a hard error.
bool caller_send_all(std::string_view bytes) {
    const int fd = static_cast<int>(caller.socket);
    size_t sent = 0;
    // When the last progress was; the clock is read only once a send would
    // block, so a send that goes through at once costs one system call.
    int64_t progress = -1;
    while (sent < bytes.size()) {
        if (ended_by_bbs()) return false;
        ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            sent += size_t(n);
            progress = -1;
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // A caller who stops reading must not hold the node.
            const int64_t now = ticks_ms();
            if (progress < 0) progress = now;
            if (now >= caller.send_deadline) {
                note("Time limit reached while the caller was not reading; carrier dropped");
                return false;
            }
            if (now - progress >= caller.send_stall_ms) {
                note("Caller stopped reading for " + std::to_string(caller.send_stall_ms / 1000) +
                     " s; carrier dropped");
                return false;
            }
            const int64_t until = std::min(progress + caller.send_stall_ms, caller.send_deadline);
            pollfd p{fd, POLLOUT, 0};
            if (poll(&p, 1, int(std::clamp<int64_t>(until - now, 1, 1000))) < 0 && errno != EINTR) return false;
        } else {
            return false;
        }
    }
    return true;
}

// Output to the caller is gathered, as the classic door kits do, so that a
// screen drawn in many small writes leaves in a few packets: the first write
// after a wait goes out at once, and the writes after it collect here until
// the buffer is full, the door waits (caller_flush), or kOutputHoldNs have
// passed, when a timer signal sends them. Nothing waits on the timer: it
// only bounds how late the tail of a burst can be while the door computes.
//
// The signal handler shares the buffer with the code below; it touches the
// buffer only while `out_busy` is clear, and the code below sets `out_busy`
// around every change. A handler that finds the buffer busy leaves
// `flush_due` for the code below to act on.
constexpr size_t kOutputBuffer = 16384;
constexpr long kOutputHoldNs = 20 * 1000 * 1000;

char out_buf[kOutputBuffer];                  // untouched until a burst
volatile sig_atomic_t out_begin = 0;          // first byte not yet sent
volatile sig_atomic_t out_end = 0;            // end of the gathered bytes
volatile sig_atomic_t out_busy = 0;           // the buffer is being changed
volatile sig_atomic_t flush_due = 0;          // the timer fired while busy
volatile sig_atomic_t out_failed = 0;         // a timed send met a hard error
volatile sig_atomic_t timer_armed = 0;
bool in_burst = false;                        // a write went out since the last wait
enum class Timer { Untried, Made, Unavailable } timer_state = Timer::Untried;
timer_t out_timer{};

void begin_change() {
    out_busy = 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

void end_change() {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    out_busy = 0;
}

// Sets the one-shot timer; async-signal-safe.
void arm_timer() {
    itimerspec when{};
    when.it_value.tv_nsec = kOutputHoldNs;
    timer_armed = 1;
    if (timer_settime(out_timer, 0, &when, nullptr) != 0) timer_armed = 0;
}

void disarm_timer() {
    if (!timer_armed) return;
    itimerspec off{};
    timer_settime(out_timer, 0, &off, nullptr);
    timer_armed = 0;
}

// Sends what the socket takes now, without waiting; the timer goes again
// for the rest. Async-signal-safe. The handler calls it only when the buffer
// is not busy, the code below only with the buffer busy, so never both.
void send_gathered_now() {
    const int fd = static_cast<int>(caller.socket);
    while (out_begin < out_end && end_signal == 0) {
        ssize_t n = send(fd, out_buf + out_begin, size_t(out_end - out_begin), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            out_begin = out_begin + sig_atomic_t(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) out_failed = 1;
            break;
        }
    }
    if (out_begin == out_end) {
        out_begin = 0;
        out_end = 0;
    } else if (!out_failed && end_signal == 0) {
        arm_timer();
    }
}

void on_output_timer(int) {
    const int saved_errno = errno;
    timer_armed = 0;
    if (out_busy) {
        flush_due = 1;
    } else {
        send_gathered_now();
    }
    errno = saved_errno;
}

// The timer and its signal, made once, before the first burst needs them;
// false when the system has none, and then writes go out one by one.
bool make_timer() {
    if (timer_state != Timer::Untried) return timer_state == Timer::Made;
    timer_state = Timer::Unavailable;
    struct sigaction sa {};
    sa.sa_handler = on_output_timer;
    sa.sa_flags = SA_RESTART;  // a file call the door makes meanwhile goes on
    sigemptyset(&sa.sa_mask);
    if (sigaction(SIGRTMIN, &sa, nullptr) != 0) return false;
    sigevent ev{};
    ev.sigev_notify = SIGEV_SIGNAL;
    ev.sigev_signo = SIGRTMIN;
    if (timer_create(CLOCK_MONOTONIC, &ev, &out_timer) != 0) return false;
    timer_state = Timer::Made;
    return true;
}

// Sends the gathered bytes, waiting as caller_send_all does; false when the
// carrier is to drop. Called with the buffer busy.
bool send_gathered() {
    const bool ok = !out_failed && caller_send_all(std::string_view(out_buf + out_begin, size_t(out_end - out_begin)));
    out_begin = 0;
    out_end = 0;
    return ok;
}

// Acts on a timer signal that came while the buffer was busy.
void settle() {
    while (flush_due) {
        flush_due = 0;
        begin_change();
        send_gathered_now();
        end_change();
    }
    if (out_failed) drop_carrier();
}

void queue_output(std::string_view bytes) {
    if (!in_burst && out_end == 0) {
        in_burst = true;
        if (!caller_send_all(bytes)) drop_carrier();
        return;
    }
    if (!make_timer()) {
        if (!caller_send_all(bytes)) drop_carrier();
        return;
    }
    begin_change();
    bool ok = true;
    if (size_t(out_end) + bytes.size() > kOutputBuffer) ok = send_gathered();
    if (ok && bytes.size() >= kOutputBuffer) {
        ok = caller_send_all(bytes);
    } else if (ok) {
        std::memcpy(out_buf + out_end, bytes.data(), bytes.size());
        out_end = out_end + sig_atomic_t(bytes.size());
    }
    if (!ok) {
        out_begin = 0;
        out_end = 0;
        drop_carrier();
    }
    end_change();
    if (out_end > 0 && !timer_armed) arm_timer();
    settle();
}

}  // namespace

void caller_write(std::string_view text) {
    if (text.empty()) return;
    local_screen_write(text);
    if (caller.local_mode || !caller.carrier || ended_by_bbs()) return;
    if (caller.telnet && text.find('\xFF') != std::string_view::npos) {
        static std::string escaped;  // reused between calls
        escaped.clear();
        escaped.reserve(text.size() + 16);
        for (char c : text) {
            escaped += c;
            if (c == '\xFF') escaped += c;
        }
        queue_output(escaped);
    } else {
        queue_output(text);
    }
}

void caller_flush() {
    in_burst = false;
    if (out_end == 0 && !timer_armed) return;
    begin_change();
    disarm_timer();
    flush_due = 0;
    bool ok = true;
    if (out_end > 0) ok = caller.carrier && !ended_by_bbs() && send_gathered();
    out_begin = 0;
    out_end = 0;
    end_change();
    if (!ok) drop_carrier();
}

void caller_hangup() {
    caller_flush();
    ended_by_bbs();
    drop_carrier();
}

bool caller_online() {
    ended_by_bbs();
    if (out_failed) drop_carrier();
    return caller.carrier;
}

namespace {

// Whatever the console keyboard has ready (at most 64 bytes), without
// waiting; empty when nothing is there or the console is not in raw mode.
std::string local_keys_read() {
    if (!console_watched()) return {};
    pollfd p{0, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return {};
    char buf[kConsoleReadMax];
    const ssize_t n = read_retry(0, buf, sizeof buf);
    if (n > 0) return std::string(buf, size_t(n));
    if (n == 0 || errno != EAGAIN) console_ended = true;
    return {};
}

// Waits up to `ms` for socket input; a console key ends the wait early.
// Returns more than 0 when the socket has input (or has ended), 0 on
// time-out, interruption or a console key, less than 0 when the wait fails.
int caller_wait(int32_t ms) {
    // The console rides along so that a key ends the wait at once.
    pollfd fds[2] = {{static_cast<int>(caller.socket), POLLIN, 0}, {0, POLLIN, 0}};
    int rc = poll(fds, console_watched() ? 2 : 1, std::max(ms, 0));
    if (rc < 0) return errno == EINTR ? 0 : -1;
    if (fds[0].revents & POLLNVAL) {
        errno = EBADF;
        return -1;
    }
    // Hang-up and error count as input: the receive then finds out.
    return (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) ? 1 : 0;
}

// One receive of at most 1024 bytes; empty, with the carrier dropped, when
// the caller has closed the connection or the receive fails.
std::string caller_receive() {
    char buf[kReceiveMax];
    const ssize_t n = recv_retry(static_cast<int>(caller.socket), buf, sizeof buf, 0);
    if (n > 0) return std::string(buf, size_t(n));
    drop_carrier();
    return {};
}

}  // namespace

std::string caller_read(int32_t timeout_ms) {
    const int64_t deadline = ticks_ms() + timeout_ms;
    for (;;) {
        // Console keys come first, even after the carrier is gone.
        std::string keys = local_keys_read();
        if (!keys.empty()) return keys;
        if (ended_by_bbs() || !caller.carrier) return {};
        const int left = int(std::clamp<int64_t>(deadline - ticks_ms(), 0, INT_MAX));
        if (caller.local_mode) {
            if (left > 0) {
                if (console_watched()) {
                    wait_console(left);
                } else {
                    sleep_ms(uint32_t(left));
                }
            }
        } else {
            int rc = caller_wait(left);
            if (rc > 0) {
                std::string data = caller_receive();
                if (caller.telnet) data = telnet_filter(data);
                if (!data.empty()) return data;
                if (!caller.carrier) return {};
                // Only telnet commands (or the LF of a CR LF) came: keep waiting.
            } else if (rc < 0) {
                drop_carrier();
                return {};
            }
        }
        if (ticks_ms() >= deadline) return {};
    }
}
