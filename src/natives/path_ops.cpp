#include "natives/path_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "util/fd.h"

namespace {

constexpr size_t kCopyChunk = 131072;
char copy_chunk[kCopyChunk];

// A whole-file lock without waiting. Only a conflicting holder refuses it; a
// file system without such locks lets the file be used unlocked.
bool try_lock(int fd, int op) {
    const int rc = flock_retry(fd, op | LOCK_NB);
    return rc == 0 || errno != EWOULDBLOCK;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool has_wildcard(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }

// Calls `take(name, status)` for each entry of the pattern's directory that
// matches its last segment and whose status can be read (links followed), in
// directory order, "." and ".." included, until `take` returns false.
template <typename Take>
void scan_pattern(std::string_view pattern, Take take) {
    size_t slash = pattern.rfind('/');
    std::string dir = slash == std::string_view::npos ? "." : std::string(pattern.substr(0, slash + 1));
    std::string_view name_pattern = slash == std::string_view::npos ? pattern : pattern.substr(slash + 1);
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return;
    while (dirent* e = ::readdir(d)) {
        std::string_view name(e->d_name);
        if (!name_matches(name_pattern, name)) continue;
        struct stat st {};
        if (::fstatat(::dirfd(d), e->d_name, &st, 0) != 0) continue;
        if (!take(name, st)) break;
    }
    ::closedir(d);
}

}  // namespace

bool name_matches(std::string_view pattern, std::string_view name) {
    // Greedy with one backtrack point: the last * seen takes one more byte
    // whenever the rest fails, which is enough because * matches any run.
    size_t p = 0, n = 0;
    size_t star = std::string_view::npos, mark = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = n;
        } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            n = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool path_exists(std::string_view path) {
    std::string p(path);
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) || ::access(p.c_str(), F_OK) == 0;
}

bool path_is_dir(std::string_view path) {
    struct stat st {};
    return ::stat(std::string(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool path_remove(std::string_view path) { return ::unlink(std::string(path).c_str()) == 0; }

bool path_rename(std::string_view from, std::string_view to) {
    return ::rename(std::string(from).c_str(), std::string(to).c_str()) == 0;
}

bool copy_file(std::string_view source, std::string_view target) {
    const std::string src(source), dst(target);
    int in = open_retry(src.c_str(), O_RDONLY);
    if (in < 0) return false;
    struct stat in_st {};
    if (::fstat(in, &in_st) != 0 || S_ISDIR(in_st.st_mode) || !try_lock(in, LOCK_SH)) {
        close_once(in);
        return false;
    }
    // A target in use by someone else's copy or read stays untouched.
    struct stat st {};
    if (::stat(dst.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
        int guard = open_retry(dst.c_str(), O_RDONLY);
        if (guard >= 0) {
            bool free = try_lock(guard, LOCK_EX);
            close_once(guard);
            if (!free) {
                close_once(in);
                return false;
            }
        }
    }
    int out = open_retry(dst.c_str(), O_RDWR | O_CREAT, 0666);
    if (out < 0) {
        close_once(in);
        return false;
    }
    // Truncate only after the identity check and the lock: a copy onto the
    // source itself (by any name) must fail before it destroys the source,
    // even where whole-file locks are not supported.
    struct stat out_st {};
    bool ok = ::fstat(out, &out_st) == 0 && !same_file(in_st, out_st) && try_lock(out, LOCK_EX) &&
              ::ftruncate(out, 0) == 0 && ::lseek(in, 0, SEEK_SET) == 0;
    while (ok) {
        ssize_t n = read_retry(in, copy_chunk, kCopyChunk);
        // A read error is a failure, never a short source.
        if (n < 0 || !write_all(out, std::string_view(copy_chunk, size_t(n)))) ok = false;
        else if (size_t(n) < kCopyChunk) break;
    }
    close_once(out);
    close_once(in);
    return ok;
}

int64_t path_size(std::string_view path) {
    if (path.empty()) return -1;
    if (!has_wildcard(path)) {
        struct stat st {};
        return ::stat(std::string(path).c_str(), &st) == 0 ? int64_t(st.st_size) : -1;
    }
    int64_t size = -1;
    scan_pattern(path, [&](std::string_view, const struct stat& st) {
        size = int64_t(st.st_size);
        return false;
    });
    return size;
}

int64_t path_mtime(std::string_view path) {
    struct stat st {};
    if (::stat(std::string(path).c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return -1;
    return int64_t(st.st_mtim.tv_sec);
}

bool make_dirs(std::string_view path) {
    if (path.empty()) return false;
    std::string d(path);
    for (char& c : d)
        if (c == '\\') c = '/';
    // Walk up to the first level that exists, then create downward.
    std::vector<std::string> missing;
    for (;;) {
        if (!d.empty() && d.back() == '/') d.pop_back();
        if (d.empty() || path_is_dir(d)) break;
        size_t slash = d.rfind('/');
        std::string parent = slash == std::string::npos ? std::string() : d.substr(0, slash + 1);
        if (parent == d) return false;  // a doubled slash in a missing level
        missing.push_back(d);
        d = parent;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
        if (::mkdir(it->c_str(), 0777) != 0) return false;
    return true;
}

void dir_list(std::string_view pattern, std::vector<std::string>& out) {
    out.clear();
    // A zero byte ends the name the system sees, so such a pattern names nothing.
    if (pattern.empty() || pattern.find('\0') != std::string_view::npos) return;
    if (!has_wildcard(pattern)) {
        size_t sep = pattern.find_last_of("/\\");
        std::string_view name = sep == std::string_view::npos ? pattern : pattern.substr(sep + 1);
        struct stat st {};
        if (name != "." && name != ".." && ::stat(std::string(pattern).c_str(), &st) == 0)
            out.emplace_back(pattern);
        return;
    }
    // Entries are named by the directory searched plus their whole name, so
    // a name holding "\" comes back as it is on disk.
    size_t slash = pattern.rfind('/');
    std::string_view dir = slash == std::string_view::npos ? std::string_view() : pattern.substr(0, slash + 1);
    scan_pattern(pattern, [&](std::string_view name, const struct stat&) {
        if (name != "." && name != "..") {
            std::string full(dir);
            full += name;
            out.push_back(std::move(full));
        }
        return true;
    });
}

int open_for_whole_read(std::string_view path, int64_t& size) {
    int fd = open_retry(std::string(path).c_str(), O_RDONLY);
    if (fd < 0) return -1;
    struct stat st {};
    off_t end = -1;
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) || !try_lock(fd, LOCK_SH) ||
        (end = ::lseek(fd, 0, SEEK_END)) < 0 || end >= (int64_t(1) << 31)) {
        close_once(fd);
        return -1;
    }
    size = int64_t(end);
    return fd;
}

bool read_exactly(int fd, char* out, int64_t n) {
    int64_t done = 0;
    while (done < n) {
        ssize_t got = pread_retry(fd, out + done, size_t(n - done), off_t(done));
        if (got <= 0) return false;
        done += got;
    }
    return true;
}

