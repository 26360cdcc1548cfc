#pragma once
// System calls on descriptors, each repeated while a signal interrupts it
// before it did anything. Results and errno are the system call's own.
#include <fcntl.h>
#include <sys/types.h>

#include <string_view>

// open(2) with O_CLOEXEC added: no descriptor leaks into a started program.
int open_retry(const char* path, int flags, mode_t mode = 0);
ssize_t read_retry(int fd, char* buf, size_t n);
ssize_t pread_retry(int fd, char* buf, size_t n, off_t at);
ssize_t write_retry(int fd, const char* data, size_t n);
ssize_t pwrite_retry(int fd, const char* data, size_t n, off_t at);
ssize_t send_retry(int fd, const char* data, size_t n, int flags);
ssize_t recv_retry(int fd, char* buf, size_t n, int flags);
int ftruncate_retry(int fd, off_t size);
// fcntl(2) with a lock request (F_SETLK, F_SETLKW, F_GETLK).
int fcntl_lock_retry(int fd, int cmd, struct flock* lock);
int flock_retry(int fd, int operation);
// Writes all of `data`, resuming after partial writes; false when a write fails.
bool write_all(int fd, std::string_view data);
// close(2) exactly once: Linux frees the descriptor even when close reports
// EINTR, so a repeat could close a descriptor another thread just opened.
void close_once(int fd);
