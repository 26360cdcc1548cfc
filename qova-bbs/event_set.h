#pragma once
// What the server's loop waits on, registered with epoll once and changed
// only when what a descriptor waits for changes, so a wake-up costs the
// descriptors that are ready rather than every one that is open. The
// events are poll's bits (POLLIN, POLLOUT, POLLRDHUP; POLLHUP and POLLERR
// always come), which epoll shares.
#include <sys/epoll.h>

#include <cstdint>

// One descriptor's registration, kept by its owner.
struct Watch {
    int fd = -1;          // the descriptor registered, -1 for none
    uint32_t events = 0;  // what it is registered for
};

class EventSet {
public:
    EventSet() = default;
    ~EventSet();
    EventSet(const EventSet&) = delete;
    EventSet& operator=(const EventSet&) = delete;

    // False with errno set when epoll cannot be had.
    bool open();
    // The epoll descriptor: readable while an event waits (for a poll that
    // waits on other descriptors beside it).
    int fd() const { return fd_; }
    // Makes `w` wait for `events` on `fd`, with `tag` given back with each
    // event: registers, changes or (for fd -1 or no events) removes it, each
    // only when that differs from what is registered. A descriptor is
    // removed here before it is closed or handed on, never left to close:
    // a door that shares the socket would keep it registered.
    void set(Watch& w, int fd, uint32_t events, uint64_t tag);
    void forget(Watch& w) { set(w, -1, 0, 0); }
    // Up to `max` events, waiting up to `timeout_ms` (-1: no limit); -1
    // with errno set on failure.
    int wait(epoll_event* out, int max, int timeout_ms);

private:
    int fd_ = -1;
};
