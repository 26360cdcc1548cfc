/*
 * Wraps one epoll instance, which open must create first: set compares the caller's Watch with
 * what is wanted and issues only the epoll_ctl calls that differ.
 */
#include "event_set.h"

#include <unistd.h>

EventSet::~EventSet() {
    if (fd_ >= 0) close(fd_);
}

bool EventSet::open() {
    fd_ = epoll_create1(EPOLL_CLOEXEC);
    return fd_ >= 0;
}

void EventSet::set(Watch& w, int fd, uint32_t events, uint64_t tag) {
    if (fd < 0 || events == 0) {
        if (w.fd >= 0) epoll_ctl(fd_, EPOLL_CTL_DEL, w.fd, nullptr);
        w = Watch{};
        return;
    }
    // A changed tag alone is not passed on to epoll.
    if (w.fd == fd && w.events == events) return;
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = tag;
    if (w.fd != fd) {
        if (w.fd >= 0) epoll_ctl(fd_, EPOLL_CTL_DEL, w.fd, nullptr);
        w = Watch{};
        if (epoll_ctl(fd_, EPOLL_CTL_ADD, fd, &ev) != 0) return;
    } else if (epoll_ctl(fd_, EPOLL_CTL_MOD, fd, &ev) != 0) {
        return;
    }
    // Recorded only after epoll accepted it, so a failed change is tried again by the next set.
    w.fd = fd;
    w.events = events;
}

int EventSet::wait(epoll_event* out, int max, int timeout_ms) {
    return epoll_wait(fd_, out, max, timeout_ms);
}
