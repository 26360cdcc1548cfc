#include "dropfile_update.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "door32_rewrite.h"
#include "session/dropfile.h"
#include "util/fd.h"

namespace {

// A descriptor that is closed when the scope ends.
class OwnedFd {
public:
    explicit OwnedFd(int fd) : fd_(fd) {}
    ~OwnedFd() {
        if (fd_ >= 0) close_once(fd_);
    }
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

int openat_retry(int dir_fd, const char* name, int flags, mode_t mode = 0) {
    int fd;
    do fd = openat(dir_fd, name, flags | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// The first kDropfileReadLimit + 1 bytes of `fd`, one more than qova reads so
// that a longer file shows; false with errno set when a read fails.
bool read_head(int fd, std::string& raw) {
    raw.assign(kDropfileReadLimit + 1, '\0');
    size_t got = 0;
    while (got < raw.size()) {
        const ssize_t n = read_retry(fd, raw.data() + got, raw.size() - got);
        if (n < 0) return false;
        if (n == 0) break;
        got += size_t(n);
    }
    raw.resize(got);
    return true;
}

// ".NAME.<16 hex digits>.tmp": hidden, and not to be guessed in advance.
std::string temporary_name(const std::string& name) {
    unsigned char bytes[8];
    if (getrandom(bytes, sizeof bytes, 0) != ssize_t(sizeof bytes)) {
        // O_EXCL keeps a guessed name harmless; this only spreads the tries.
        const uint64_t mix = uint64_t(getpid()) << 32 ^ uint64_t(clock()) ^ uint64_t(time(nullptr));
        std::memcpy(bytes, &mix, sizeof bytes);
    }
    char hex[sizeof bytes * 2 + 1];
    for (size_t i = 0; i < sizeof bytes; ++i) std::snprintf(hex + 2 * i, 3, "%02x", bytes[i]);
    return "." + name + "." + hex + ".tmp";
}

// Gives the new file `fd` the owner, group and mode of `old`, where the
// shim's user may. Otherwise the file stays that user's, with the old mode,
// and the old group where the user may set it; a group it could not keep
// loses its permissions, so that nobody can read the new file who could not
// read the old one. False with errno set when a call fails outright.
bool take_owner_and_mode(int fd, const struct stat& old) {
    mode_t mode = old.st_mode & 0777;  // no set-id or sticky bits on a text file
    if (fchown(fd, old.st_uid, old.st_gid) != 0) {
        if (errno != EPERM && errno != EINVAL) return false;
        if (fchown(fd, uid_t(-1), old.st_gid) != 0) mode &= ~mode_t(070);
    }
    return fchmod(fd, mode) == 0;
}

// A new file in `dir_fd` holding `data`, owned and moded as `old`: its name,
// or "" with errno set. Made with O_EXCL and no link following, so nothing
// planted in the directory is written through.
std::string write_beside(int dir_fd, const std::string& name, const std::string& data, const struct stat& old) {
    std::string temp;
    int fd = -1;
    for (int tries = 0; tries < 100 && fd < 0; ++tries) {
        temp = temporary_name(name);
        fd = openat_retry(dir_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
        if (fd < 0 && errno != EEXIST) return "";
    }
    if (fd < 0) return "";
    const bool written = write_all(fd, data) && fsync(fd) == 0 && take_owner_and_mode(fd, old);
    const int err = errno;
    close_once(fd);
    if (!written) {
        unlinkat(dir_fd, temp.c_str(), 0);
        errno = err;
        return "";
    }
    return temp;
}

}  // namespace

std::string update_dropfile(const std::string& path, int descriptor) {
    const size_t slash = path.rfind('/');
    const std::string dir = slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = path.substr(slash + 1);
    const auto failed = [&](const char* doing) {
        return std::string("cannot ") + doing + " dropfile " + path + ": " + std::strerror(errno);
    };

    const OwnedFd dir_fd(open_retry(dir.c_str(), O_RDONLY | O_DIRECTORY));
    if (dir_fd.get() < 0) return failed("read");
    struct stat old{};
    std::string raw;
    {
        // Non-blocking, so that a FIFO at the name cannot hold the caller up.
        const OwnedFd fd(openat_retry(dir_fd.get(), name.c_str(), O_RDONLY | O_NONBLOCK));
        if (fd.get() < 0 || fstat(fd.get(), &old) != 0) return failed("read");
        if (!S_ISREG(old.st_mode)) return "dropfile " + path + " is not a regular file";
        if (!read_head(fd.get(), raw)) return failed("read");
    }
    const Door32Rewrite rewrite = rewrite_door32(raw, descriptor);
    if (!rewrite.problem.empty()) return "dropfile " + path + ": " + rewrite.problem;

    const std::string temp = write_beside(dir_fd.get(), name, rewrite.data, old);
    if (temp.empty()) return failed("write");
    // The file read must still be the one the name leads to: a file put in
    // its place meanwhile is not replaced by one made from the old.
    struct stat now{};
    std::string why;
    if (fstatat(dir_fd.get(), name.c_str(), &now, 0) != 0)
        why = failed("write");
    else if (now.st_dev != old.st_dev || now.st_ino != old.st_ino)
        why = "cannot write dropfile " + path + ": it was replaced while being rewritten";
    else if (renameat(dir_fd.get(), temp.c_str(), dir_fd.get(), name.c_str()) != 0)
        why = failed("write");
    if (!why.empty()) {
        unlinkat(dir_fd.get(), temp.c_str(), 0);
        return why;
    }
    // The new name made durable; qova reads the file either way, so a failure
    // here changes nothing for the caller.
    fsync(dir_fd.get());
    return "";
}
