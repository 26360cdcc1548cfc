#pragma once
// The sockets the server listens on, one per configured listener, and the
// callers they take in. Nothing here waits: each accept is one poll allowed.
#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <vector>

#include "server_config.h"

struct Accepted {
    int fd = -1;           // the caller's socket, close-on-exec, blocking
    size_t listener = 0;   // index into the listeners given to open()
    sockaddr_storage peer{};
};

class Listeners {
public:
    Listeners() = default;
    ~Listeners() { close_all(); }
    Listeners(const Listeners&) = delete;
    Listeners& operator=(const Listeners&) = delete;

    // Opens every listener; false with `error` set to one line when one cannot be.
    bool open(const std::vector<Listener>& listeners, std::string& error);
    // Listens as `wanted` says after listening as `had` said, keeping the
    // sockets of the listeners that stay as they were, so no caller at them
    // is turned away; false, with nothing changed, when a new one cannot be
    // opened.
    bool reopen(const std::vector<Listener>& had, const std::vector<Listener>& wanted, std::string& error);
    size_t size() const { return fds_.size(); }
    int fd(size_t i) const { return fds_[i]; }
    // "127.0.0.1:2323": where listener i listens, with the port a 0 became.
    const std::string& where(size_t i) const { return where_[i]; }
    // Takes one waiting caller from listener i; false when none waits (or
    // accepting failed: `failed` is then set, with errno).
    bool accept_one(size_t i, Accepted& out, bool& failed);
    void close_all();

private:
    std::vector<int> fds_;
    std::vector<std::string> where_;
};

// "127.0.0.1:41178" or "[::1]:41178".
std::string peer_text(const sockaddr_storage& address);
