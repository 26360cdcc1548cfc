#pragma once
// Bytes owed to one descriptor that the BBS never waits on: what the
// descriptor takes now is written, the rest waits in the queue for POLLOUT.
// The queue holds at most its limit, takes memory as bytes arrive and gives
// it back once it is empty, so an idle connection costs nothing here.
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

// The most the BBS holds for one caller, or for one relayed door: past it a
// relay stops reading the other side, so a slow caller slows the door down.
constexpr size_t kCallerQueueMax = 65536;

class OutQueue {
public:
    // Writes up to `n` bytes without waiting: a byte count, or -1 with errno
    // set (EAGAIN when the descriptor takes nothing now).
    using WriteSome = ssize_t (*)(int fd, const char* data, size_t n);

    explicit OutQueue(size_t limit) : limit_(limit) {}
    // A queue moved from is left empty, with its limit.
    OutQueue(OutQueue&& other) noexcept;
    OutQueue& operator=(OutQueue&& other) noexcept;

    // Appends all of `bytes`; false, with nothing appended, when they would
    // take the queue past its limit.
    bool push(std::string_view bytes);
    // Writes what `fd` takes now, with `write_some` (send without waiting by
    // default); false when the descriptor failed, true while it is only full.
    // It only moves past what it wrote: a view of pending() stays valid
    // across it while the queue is not empty afterwards.
    bool flush(int fd, WriteSome write_some = send_nowait);
    // Drops everything after the first `keep` bytes; the number dropped.
    size_t drop_after(size_t keep);
    void clear() { drop_after(0); }

    std::string_view pending() const { return std::string_view(buf_).substr(head_); }
    size_t size() const { return buf_.size() - head_; }
    bool empty() const { return size() == 0; }
    // Bytes push() still takes.
    size_t room() const { return size() < limit_ ? limit_ - size() : 0; }
    // Bytes of memory held, for the tests of the release.
    size_t capacity() const { return buf_.capacity(); }

    // send(2) on a socket with MSG_DONTWAIT and MSG_NOSIGNAL, retried on EINTR.
    static ssize_t send_nowait(int fd, const char* data, size_t n);

private:
    void release_if_empty();

    std::string buf_;
    size_t head_ = 0;  // bytes at the front already written
    size_t limit_;
};
