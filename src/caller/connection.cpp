#include "caller/connection.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "caller/connection_record.h"
#include "caller/console.h"
#include "caller/output.h"
#include "caller/telnet_filter.h"
#include "util/clock.h"
#include "util/fd.h"

namespace {

constexpr size_t kReceiveMax = 1024;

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
    console_open();
    if (socket < 0) {
        caller.local_mode = true;
    } else {
        caller.local_mode = false;
        caller.socket = socket;
    }
}

void caller_close() {
    caller_flush();
    console_close();
}

namespace {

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
        std::string keys = console_keys_read();
        if (!keys.empty()) return keys;
        if (ended_by_bbs() || !caller.carrier) return {};
        const int left = int(std::clamp<int64_t>(deadline - ticks_ms(), 0, INT_MAX));
        if (caller.local_mode) {
            if (left > 0) {
                if (console_watched()) {
                    console_wait(left);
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
