#include "net/socket_table.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "net/tls.h"
#include "util/clock.h"
#include "util/fd.h"

NetSocketTable net_sockets;

namespace {

// Gives up the slot's connection: the TLS object first, then the descriptor.
void release(TNetSock& s) {
    if (s.tls != nullptr) tls_close(s.tls);
    if (s.sock >= 0) close_once(static_cast<int>(s.sock));
    s.tls = nullptr;
    s.sock = -1;
    s.connected = false;
}

// The outcome of a finished non-blocking connect.
bool connect_succeeded(int fd) {
    int err = 0;
    socklen_t len = sizeof err;
    return getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
}

std::string unable_to_connect(std::string_view host, uint16_t port) {
    return "Unable to connect to " + std::string(host) + ":" + std::to_string(port);
}

// True when `handle` is 0..31 and its slot is in use.
bool sock_valid(int32_t handle) {
    return handle >= 0 && handle < kNetSockets && net_sockets.slots[handle].in_use;
}

}  // namespace

TNetSock* sock_slot(int32_t handle) {
    return sock_valid(handle) ? &net_sockets.slots[handle] : nullptr;
}

namespace {

// Waits once for `fd` to become readable (or writable); >0 ready, 0 timed out,
// <0 the wait failed (a signal included). A negative timeout polls.
int sock_wait(int fd, int32_t timeout_ms, bool for_writing) {
    pollfd p{fd, static_cast<short>(for_writing ? POLLOUT : POLLIN), 0};
    int rc = poll(&p, 1, timeout_ms < 0 ? 0 : timeout_ms);
    if (rc > 0 && (p.revents & POLLNVAL)) return -1;
    return rc;
}

}  // namespace

std::optional<uint32_t> parse_dotted_ipv4(std::string_view host) {
    uint32_t addr = 0;
    size_t pos = 0;
    for (int group = 0; group < 4; ++group) {
        if (group > 0) {
            if (pos >= host.size() || host[pos] != '.') return std::nullopt;
            ++pos;
        }
        size_t start = pos;
        uint32_t value = 0;
        while (pos < host.size() && host[pos] >= '0' && host[pos] <= '9' && pos - start < 4)
            value = value * 10 + uint32_t(host[pos++] - '0');
        size_t digits = pos - start;
        if (digits == 0 || digits > 3 || value > 255) return std::nullopt;
        addr = addr << 8 | value;
    }
    if (pos != host.size() || addr == 0) return std::nullopt;
    return addr;
}

namespace {

// One IPv4 address for `host` in network byte order: a dotted address as it
// is, otherwise the system resolver's first answer; nullopt when none.
std::optional<uint32_t> sock_resolve(std::string_view host) {
    if (std::optional<uint32_t> addr = parse_dotted_ipv4(host)) return htonl(*addr);
    if (host.find('\0') != std::string_view::npos) return std::nullopt;  // no name holds a zero byte
    const std::string name(host);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    // Only the dotted form above is an address. The resolver would also read
    // 0.0.0.0, 127.1, 0x7f.0.0.1 or 0127.0.0.1 as numbers; as names they
    // exist nowhere, so they fail here without a query.
    hints.ai_flags = AI_NUMERICHOST;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &res) == 0) {
        freeaddrinfo(res);
        return std::nullopt;
    }
    hints.ai_flags = 0;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &res) != 0) return std::nullopt;
    std::optional<uint32_t> addr;
    if (res != nullptr && res->ai_family == AF_INET)
        addr = reinterpret_cast<const sockaddr_in*>(res->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(res);
    return addr;
}

}  // namespace

int32_t sock_open() {
    for (int32_t i = 0; i < kNetSockets; ++i) {
        TNetSock& s = net_sockets.slots[i];
        if (s.in_use) continue;
        s.sock = -1;
        s.connected = false;
        s.tls = nullptr;
        s.error_text.clear();
        s.in_use = true;
        return i;
    }
    return -1;
}

bool sock_connect(int32_t handle, std::string_view host, uint16_t port, int32_t timeout_ms) {
    TNetSock* s = sock_slot(handle);
    if (s == nullptr) return false;
    std::optional<uint32_t> addr = sock_resolve(host);
    if (!addr) {
        s->error_text = "Unable to resolve " + std::string(host);
        return false;
    }
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        s->error_text = "socket() failed";
        return false;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0) flags = 0;
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = *addr;
    bool in_progress = false;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
        if (errno != EINPROGRESS) {
            close_once(fd);
            s->error_text = "connect failed";
            return false;  // an earlier connection on the handle stays as it was
        }
        in_progress = true;
    }
    // The new descriptor replaces the earlier connection, which goes now
    // rather than leaking until the process ends.
    release(*s);
    s->sock = fd;
    if ((in_progress && sock_wait(fd, timeout_ms, true) <= 0) || !connect_succeeded(fd)) {
        close_once(fd);
        s->sock = -1;
        s->error_text = unable_to_connect(host, port);
        return false;
    }
    fcntl(fd, F_SETFL, flags);
    s->connected = true;
    return true;
}

int64_t sock_send(int32_t handle, std::string_view data) {
    TNetSock* s = sock_slot(handle);
    if (s == nullptr || !s->connected) return -1;
    size_t sent = 0;
    while (sent < data.size()) {
        std::string_view rest = data.substr(sent);
        ssize_t n = s->tls != nullptr ? tls_write(s->tls, rest) : send_retry(static_cast<int>(s->sock), rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n <= 0) {
            s->connected = false;
            s->error_text = "send failed";
            return sent > 0 ? int64_t(sent) : -1;
        }
        sent += size_t(n);
    }
    return int64_t(sent);
}

int sock_recv(int32_t handle, int32_t max, int32_t timeout_ms, char* buf) {
    TNetSock* s = sock_slot(handle);
    if (s == nullptr || !s->connected) return -1;
    if (max <= 0 || max > kNetRecvMax) max = kNetRecvMax;
    const int fd = static_cast<int>(s->sock);
    // Decrypted bytes already waiting need no wait on the socket.
    bool ready = s->tls != nullptr && tls_pending(s->tls) > 0;
    if (!ready && sock_wait(fd, timeout_ms, false) <= 0) return 0;
    if (s->tls != nullptr) {
        // A record without application data (a session ticket, say) reads as
        // "no data yet": wait on for data while the time limit lasts.
        const int64_t deadline = ticks_ms() + (timeout_ms > 0 ? timeout_ms : 0);
        for (;;) {
            int n = tls_read(s->tls, buf, max);
            if (n < 0) s->connected = false;
            if (n != 0) return n;
            const int64_t left = deadline - ticks_ms();
            if (left <= 0) return 0;
            if (tls_pending(s->tls) == 0 && sock_wait(fd, int32_t(left), false) <= 0) return 0;
        }
    }
    ssize_t n = recv_retry(fd, buf, size_t(max), 0);
    if (n <= 0) {
        s->connected = false;
        return -1;
    }
    return int(n);
}

bool sock_poll(int32_t handle, int32_t timeout_ms, bool for_writing) {
    TNetSock* s = sock_slot(handle);
    if (s == nullptr || !s->connected) return false;
    if (!for_writing && s->tls != nullptr && tls_pending(s->tls) > 0) return true;
    return sock_wait(static_cast<int>(s->sock), timeout_ms, for_writing) > 0;
}

bool sock_start_tls(int32_t handle, std::string_view host, int limit_ms) {
    TNetSock* s = sock_slot(handle);
    if (s == nullptr || !s->connected) return false;
    if (s->tls != nullptr) return true;
    if (!tls_load(net_sockets.tls_library_dir)) {
        s->error_text = tls_load_error();
        return false;
    }
    void* tls = tls_connect(static_cast<int>(s->sock), host, s->error_text, limit_ms);
    if (tls == nullptr) return false;
    s->tls = tls;
    return true;
}

void sock_close(int32_t handle) {
    TNetSock* s = sock_slot(handle);
    if (s == nullptr) return;
    release(*s);
    s->in_use = false;
}
