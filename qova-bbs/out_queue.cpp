#include "out_queue.h"

#include <sys/socket.h>

#include <cerrno>
#include <utility>

#include "util/fd.h"

namespace {

// An emptied queue keeps at most this much memory for the next few bytes.
constexpr size_t kKeepCapacity = 1024;

}  // namespace

ssize_t OutQueue::send_nowait(int fd, const char* data, size_t n) {
    return send_retry(fd, data, n, MSG_DONTWAIT | MSG_NOSIGNAL);
}

OutQueue::OutQueue(OutQueue&& other) noexcept
    : buf_(std::move(other.buf_)), head_(other.head_), limit_(other.limit_) {
    other.buf_.clear();
    other.head_ = 0;
}

OutQueue& OutQueue::operator=(OutQueue&& other) noexcept {
    if (this != &other) {
        buf_ = std::move(other.buf_);
        head_ = other.head_;
        limit_ = other.limit_;
        other.buf_.clear();
        other.head_ = 0;
    }
    return *this;
}

bool OutQueue::push(std::string_view bytes) {
    if (bytes.size() > room()) return false;
    // The written front goes once it is as long as what is left, so each
    // byte is moved at most once on average.
    if (head_ > 0 && head_ >= size()) {
        buf_.erase(0, head_);
        head_ = 0;
    }
    buf_.append(bytes);
    return true;
}

bool OutQueue::flush(int fd, WriteSome write_some) {
    while (!empty()) {
        ssize_t n = write_some(fd, buf_.data() + head_, size());
        if (n > 0) {
            head_ += size_t(n);
            continue;
        }
        if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK) return true;
        return false;
    }
    release_if_empty();
    return true;
}

size_t OutQueue::drop_after(size_t keep) {
    if (keep >= size()) return 0;
    const size_t dropped = size() - keep;
    buf_.resize(head_ + keep);
    release_if_empty();
    return dropped;
}

void OutQueue::release_if_empty() {
    if (!empty()) return;
    head_ = 0;
    if (buf_.capacity() > kKeepCapacity) std::string().swap(buf_);
    else buf_.clear();
}
