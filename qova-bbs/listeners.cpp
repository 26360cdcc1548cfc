/*
 * Opens the listening sockets, carries over those a changed configuration still wants, and accepts
 * callers from them one at a time. open() is close_all() and then reopen() with nothing to keep.
 * reopen() builds its lists beside the current ones and replaces them only once each wanted
 * listener has a socket. fds_ and where_ run in parallel, in the order of the listeners last
 * given, and that position is the index accept_one() reports.
 */
#include "listeners.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

std::string peer_text(const sockaddr_storage& a) {
    char host[INET6_ADDRSTRLEN] = "?";
    if (a.ss_family == AF_INET) {
        auto* in = reinterpret_cast<const sockaddr_in*>(&a);
        inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
        return std::string(host) + ":" + std::to_string(ntohs(in->sin_port));
    }
    auto* in6 = reinterpret_cast<const sockaddr_in6*>(&a);
    inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
    return "[" + std::string(host) + "]:" + std::to_string(ntohs(in6->sin6_port));
}

namespace {

bool same_socket(const Listener& a, const Listener& b) {
    return a.protocol == b.protocol && a.address == b.address && a.port == b.port && a.proxy == b.proxy;
}

// A listening socket for `l`: its descriptor and where it listens, or -1
// with `error` set.
int open_one(const Listener& l, std::string& where, std::string& error) {
    sockaddr_storage addr{};
    socklen_t len;
    int family;
    // inet_pton gives 1 only for a valid dotted IPv4 address, so this call both picks the family
    // and fills in the address; other text is taken as IPv6.
    if (inet_pton(AF_INET, l.address.c_str(), &reinterpret_cast<sockaddr_in*>(&addr)->sin_addr) == 1) {
        auto* in = reinterpret_cast<sockaddr_in*>(&addr);
        in->sin_family = family = AF_INET;
        in->sin_port = htons(uint16_t(l.port));
        len = sizeof *in;
    } else {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&addr);
        inet_pton(AF_INET6, l.address.c_str(), &in6->sin6_addr);
        in6->sin6_family = family = AF_INET6;
        in6->sin6_port = htons(uint16_t(l.port));
        len = sizeof *in6;
    }
    // Non-blocking, so that accept_one() returns when no caller waits instead of holding the
    // server up.
    int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int one = 1;
    // A restarted server can listen again at once, past the last calls' TIME_WAIT.
    if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd, 128) != 0) {
        error = "cannot listen on " + l.address + " port " + std::to_string(l.port) + ": " + strerror(errno);
        if (fd >= 0) close(fd);
        return -1;
    }
    // With port 0 the kernel picks the port at bind, so the text comes from the bound socket and
    // not from the configuration.
    sockaddr_storage bound{};
    socklen_t blen = sizeof bound;
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &blen);
    where = peer_text(bound);
    return fd;
}

}  // namespace

bool Listeners::open(const std::vector<Listener>& listeners, std::string& error) {
    close_all();
    return reopen({}, listeners, error);
}

bool Listeners::reopen(const std::vector<Listener>& had, const std::vector<Listener>& wanted, std::string& error) {
    std::vector<int> fds;
    std::vector<std::string> where;
    // kept is indexed like the old sockets, opened like the new list.
    std::vector<bool> kept(fds_.size(), false), opened;
    for (const Listener& w : wanted) {
        int fd = -1;
        std::string at;
        // An old socket is claimed at most once, so two equal entries never share a descriptor.
        // From {A, B} to {B, C}, B takes over the socket at index 1, C is opened, and A is closed
        // at the end.
        for (size_t i = 0; i < had.size() && i < fds_.size() && fd < 0; ++i) {
            if (kept[i] || !same_socket(had[i], w)) continue;
            kept[i] = true;
            fd = fds_[i];
            at = where_[i];
        }
        const bool fresh = fd < 0;
        if (fresh) fd = open_one(w, at, error);
        if (fd < 0) {
            // Only the sockets opened in this call are closed; the kept ones still belong to fds_,
            // which has not been touched.
            for (size_t i = 0; i < fds.size(); ++i)
                if (opened[i]) close(fds[i]);
            return false;
        }
        fds.push_back(fd);
        where.push_back(at);
        opened.push_back(fresh);
    }
    // Old sockets go only now, when no later step can make the call return false.
    for (size_t i = 0; i < fds_.size(); ++i)
        if (!kept[i]) close(fds_[i]);
    fds_ = std::move(fds);
    where_ = std::move(where);
    return true;
}

bool Listeners::accept_one(size_t i, Accepted& out, bool& failed) {
    failed = false;
    for (;;) {
        socklen_t len = sizeof out.peer;
        int fd = accept4(fds_[i], reinterpret_cast<sockaddr*>(&out.peer), &len, SOCK_CLOEXEC);
        if (fd >= 0) {
            out.fd = fd;
            out.listener = i;
            return true;
        }
        // An interrupted call, or a caller who left before being accepted, is no failure: the next
        // one in line is tried.
        if (errno == EINTR || errno == ECONNABORTED) continue;
        failed = errno != EAGAIN && errno != EWOULDBLOCK;
        return false;
    }
}

void Listeners::close_all() {
    for (int fd : fds_) close(fd);
    fds_.clear();
    where_.clear();
}
