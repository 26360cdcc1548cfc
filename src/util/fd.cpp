/*
 * Wraps system calls so that a signal does not surface as a failure. Each retrying wrapper passes
 * its call as a lambda to one shared loop, and write_all builds on write_retry to finish partial
 * writes.
 */
#include "util/fd.h"

#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Calls `call` until it ends other than with EINTR.
template <typename Call>
auto retry(Call call) {
    decltype(call()) rc;
    // errno is looked at only after a negative result, because a successful call may leave an old
    // EINTR in it.
    do rc = call();
    while (rc < 0 && errno == EINTR);
    return rc;
}

}  // namespace

int open_retry(const char* path, int flags, mode_t mode) {
    return retry([&] { return ::open(path, flags | O_CLOEXEC, mode); });
}

ssize_t read_retry(int fd, char* buf, size_t n) {
    return retry([&] { return ::read(fd, buf, n); });
}

ssize_t pread_retry(int fd, char* buf, size_t n, off_t at) {
    return retry([&] { return ::pread(fd, buf, n, at); });
}

ssize_t write_retry(int fd, const char* data, size_t n) {
    return retry([&] { return ::write(fd, data, n); });
}

ssize_t pwrite_retry(int fd, const char* data, size_t n, off_t at) {
    return retry([&] { return ::pwrite(fd, data, n, at); });
}

ssize_t send_retry(int fd, const char* data, size_t n, int flags) {
    return retry([&] { return ::send(fd, data, n, flags); });
}

ssize_t recv_retry(int fd, char* buf, size_t n, int flags) {
    return retry([&] { return ::recv(fd, buf, n, flags); });
}

int ftruncate_retry(int fd, off_t size) {
    return retry([&] { return ::ftruncate(fd, size); });
}

// With F_SETLKW a signal does not end the wait: the request is simply made again.
int fcntl_lock_retry(int fd, int cmd, struct flock* lock) {
    return retry([&] { return ::fcntl(fd, cmd, lock); });
}

int flock_retry(int fd, int operation) {
    return retry([&] { return ::flock(fd, operation); });
}

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t w = write_retry(fd, data.data(), data.size());
        // Zero counts as failure too, or the loop could spin without progress. Bytes already
        // written stay written.
        if (w <= 0) return false;
        data.remove_prefix(size_t(w));
    }
    return true;
}

void close_once(int fd) { ::close(fd); }
