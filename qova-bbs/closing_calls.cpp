#include "closing_calls.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "relay.h"
#include "util/fd.h"

namespace {

// Reads at the deadline stop after this many, so a door's child that keeps
// writing into the pair cannot hold the BBS here.
constexpr int kDropReads = 128;

}  // namespace

void ClosingCalls::add(ClosingCall call, int64_t now) {
    Entry e;
    e.call = std::move(call);
    e.until = now + kFlushMs;
    // Whatever the caller takes now goes at once.
    step(e, 0, 0, now);
    if (!e.done) calls_.push_back(std::move(e));
}

void ClosingCalls::poll_set(std::vector<pollfd>& fds) const {
    for (const Entry& e : calls_) {
        const ClosingCall& c = e.call;
        short events = short((e.input_ended ? 0 : POLLIN) | (!e.lingering && !c.out.empty() ? POLLOUT : 0));
        fds.push_back({e.done ? -1 : c.fd, events, 0});
        // The door's end only while its output has somewhere to go.
        const bool read_door = !e.done && !e.lingering && c.door_fd >= 0 && relay_has_room(c.out);
        fds.push_back({read_door ? c.door_fd : -1, POLLIN, 0});
    }
}

void ClosingCalls::on_events(const pollfd* fds, size_t count, int64_t now) {
    for (size_t i = 0; i < calls_.size() && 2 * i + 1 < count; ++i) {
        Entry& e = calls_[i];
        if (e.done || fds[2 * i].fd != e.call.fd) continue;
        step(e, fds[2 * i].revents, fds[2 * i + 1].revents, now);
    }
    std::erase_if(calls_, [](const Entry& e) { return e.done; });
}

void ClosingCalls::step(Entry& e, short caller_events, short door_events, int64_t now) {
    ClosingCall& c = e.call;
    if (caller_events & (POLLHUP | POLLERR)) {
        finish(e);  // the connection is gone both ways: nothing more can be delivered
        return;
    }
    if (!e.lingering) {
        if (c.door_fd >= 0 && door_events & (POLLIN | POLLHUP | POLLERR) &&
            relay_step(c.door_fd, c.out, c.translate ? 3 : 1, 0, [&c](std::string_view in, std::string& out) {
                if (c.translate) c.to_utf8.feed(in, out);
                else out += in;
            }) == Relayed::Ended) {
            close(c.door_fd);
            c.door_fd = -1;
        }
        if (c.door_fd < 0 && !c.farewell.empty() && c.out.push(c.farewell)) c.farewell = {};
        if (!c.out.empty() && !c.out.flush(c.fd)) {
            finish(e);  // the caller is gone
            return;
        }
        if (c.door_fd < 0 && c.out.empty() && c.farewell.empty()) delivered(e, now);
        if (e.done) return;
    }
    if (!e.input_ended && caller_events & POLLIN) {
        // The caller's last input is read and dropped.
        char buf[4096];
        ssize_t got = recv_retry(c.fd, buf, sizeof buf, MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
            e.input_ended = true;
            // Nothing more to wait for once delivered; a caller who only
            // stopped sending may still be reading what is owed.
            if (e.lingering || got < 0) finish(e);
        }
    }
}

void ClosingCalls::delivered(Entry& e, int64_t now) {
    if (e.call.hard || e.input_ended) {
        finish(e);
        return;
    }
    shutdown(e.call.fd, SHUT_WR);
    e.lingering = true;
    e.until = now + kLingerMs;
}

void ClosingCalls::drop_rest(Entry& e) {
    ClosingCall& c = e.call;
    size_t dropped = c.out.size() + c.farewell.size();
    if (c.door_fd >= 0) {
        char buf[4096];
        std::string text;
        ssize_t got;
        for (int reads = 0; reads < kDropReads && (got = recv_retry(c.door_fd, buf, sizeof buf, MSG_DONTWAIT)) > 0;
             ++reads) {
            text.clear();
            if (c.translate) c.to_utf8.feed(std::string_view(buf, size_t(got)), text);
            dropped += c.translate ? text.size() : size_t(got);
        }
    }
    if (dropped > 0)
        console_.say("%s not reading: %zu bytes of output dropped after %lld s", c.who.c_str(), dropped,
                     (long long)(kFlushMs / 1000));
    finish(e);
}

void ClosingCalls::finish(Entry& e) {
    if (e.done) return;
    ClosingCall& c = e.call;
    // The door, or what it started, may still hold the socket: shut it for all.
    shutdown(c.fd, SHUT_RDWR);
    close(c.fd);
    if (c.door_fd >= 0) close(c.door_fd);
    c.door_fd = -1;
    c.out.clear();
    e.done = true;
}

int64_t ClosingCalls::next_deadline() const {
    int64_t next = 0;
    for (const Entry& e : calls_)
        if (!e.done && (next == 0 || e.until < next)) next = e.until;
    return next;
}

void ClosingCalls::run_timers(int64_t now) {
    for (Entry& e : calls_) {
        if (e.done || now < e.until) continue;
        if (e.lingering) finish(e);
        else drop_rest(e);
    }
    std::erase_if(calls_, [](const Entry& e) { return e.done; });
}

void ClosingCalls::stop() {
    for (Entry& e : calls_) {
        e.call.hard = true;
        if (e.lingering) finish(e);
    }
    std::erase_if(calls_, [](const Entry& e) { return e.done; });
}

bool ClosingCalls::delivering() const {
    return std::any_of(calls_.begin(), calls_.end(), [](const Entry& e) { return !e.done && !e.lingering; });
}

void ClosingCalls::close_all() {
    for (Entry& e : calls_) finish(e);
    calls_.clear();
}
