#include "caller/connection.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>

#include "caller/local_screen.h"

CallerConnection caller;

namespace {

void console_raw() {
    termios t{};
    if (tcgetattr(0, &t) != 0) return;  // standard input is not a terminal
    caller.saved_terminal = t;
    caller.terminal_saved = true;
    cfmakeraw(&t);
    // Keep "\n" shown as CR LF on the console.
    t.c_oflag |= OPOST | ONLCR;
    tcsetattr(0, TCSANOW, &t);
}

// Waits until the socket takes more data; false when the wait itself fails.
bool wait_writable(int fd) {
    pollfd p{fd, POLLOUT, 0};
    int rc = poll(&p, 1, -1);
    return rc >= 0 || errno == EINTR;
}

}  // namespace

void caller_open(int64_t socket, bool telnet) {
    caller.telnet = telnet;
    caller.carrier = true;
    console_raw();
    if (socket < 0) {
        caller.local_mode = true;
    } else {
        caller.local_mode = false;
        caller.socket = socket;
    }
}

void caller_close() {
    if (caller.terminal_saved) tcsetattr(0, TCSANOW, &caller.saved_terminal);
    caller.terminal_saved = false;
}

bool caller_send_all(std::string_view bytes) {
    const int fd = static_cast<int>(caller.socket);
    size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n >= 0) {
            sent += size_t(n);
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!wait_writable(fd)) return false;
        } else {
            return false;
        }
    }
    return true;
}

void caller_write(std::string_view text) {
    if (text.empty()) return;
    local_screen_write(text);
    if (caller.local_mode || !caller.carrier) return;
    bool ok;
    if (caller.telnet && text.find('\xFF') != std::string_view::npos) {
        static std::string escaped;  // reused between calls
        escaped.clear();
        escaped.reserve(text.size() + 16);
        for (char c : text) {
            escaped += c;
            if (c == '\xFF') escaped += c;
        }
        ok = caller_send_all(escaped);
    } else {
        ok = caller_send_all(text);
    }
    if (!ok) caller.carrier = false;
}

void caller_hangup() { caller.carrier = false; }

void sleep_ms(uint32_t ms) {
    timespec req{time_t(ms / 1000), long(ms % 1000) * 1000000L};
    timespec rem{};
    while (nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
}

int64_t ticks_ms() {
    timespec ts{};
    if (clock_gettime(CLOCK_MONOTONIC, &ts) == 0) return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    timeval tv{};
    gettimeofday(&tv, nullptr);
    return int64_t(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}
