#include "caller/output.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <string>

#include "caller/connection_record.h"
#include "caller/console.h"
#include "caller/local_screen.h"
#include "util/clock.h"

namespace {

void note(const std::string& text) {
    if (caller.note) caller.note(text);
}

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
