#include "console.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "charset.h"
#include "util/clock.h"
#include "util/fd.h"
#include "util/text.h"

namespace {

// At most this much goes to a blocking console at once, and only after poll
// said it takes output: a terminal that reports room has at least this much.
constexpr size_t kReadyChunk = 256;

ssize_t write_now(int fd, const char* data, size_t n) { return write_retry(fd, data, n); }

// For a console we cannot make non-blocking: a small write, only when ready.
ssize_t write_when_ready(int fd, const char* data, size_t n) {
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, 0) <= 0 || !(p.revents & (POLLOUT | POLLERR | POLLHUP))) {
        errno = EAGAIN;
        return -1;
    }
    return write_retry(fd, data, std::min(n, kReadyChunk));
}

std::string stamp_now() {
    time_t t = time(nullptr);
    tm local;
    localtime_r(&t, &local);
    char stamp[16];
    strftime(stamp, sizeof stamp, "%H:%M:%S ", &local);
    return stamp;
}

size_t count_lines(std::string_view s) { return size_t(std::count(s.begin(), s.end(), '\n')); }

}  // namespace

Console::~Console() {
    if (own_fd_) close(out_fd_);
}

void Console::open(int fd) {
    out_fd_ = fd;
    write_some_ = write_now;
    struct stat st;
    if (fstat(fd, &st) != 0) return;  // writes fail and the lines are dropped
    if (S_ISSOCK(st.st_mode)) {
        write_some_ = OutQueue::send_nowait;
        return;
    }
    // A file takes every write at once; so does a descriptor already non-blocking.
    if (S_ISREG(st.st_mode) || (fcntl(fd, F_GETFL) & O_NONBLOCK)) return;
    // A pipe or a terminal is shared with whoever started us, so O_NONBLOCK
    // is set on a description of our own, opened anew on the same object.
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    int own = open_retry(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY);
    struct stat again;
    if (own >= 0 && fstat(own, &again) == 0 && again.st_dev == st.st_dev && again.st_ino == st.st_ino) {
        out_fd_ = own;
        own_fd_ = true;
        return;
    }
    if (own >= 0) close(own);
    write_some_ = write_when_ready;
}

void Console::line(std::string_view text, int64_t now) {
    if (broken_) return;
    if (queue_.empty()) last_taken_ = now;  // the wait starts with the first line waiting
    std::string l(text);
    l += '\n';
    report_dropped(now);
    if (!queue_.push(l)) ++dropped_;
    flush(now);
}

void Console::say(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    char buf[1024];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    line(stamps_ ? stamp_now() + buf : std::string(buf), ticks_ms());
}

void Console::on_writable(int64_t now) { flush(now); }

void Console::write_front(int64_t now) {
    // flush() only moves past what it wrote, so this view stays valid while
    // the queue holds anything.
    const std::string_view before = queue_.pending();
    const size_t waiting = before.size();
    if (!queue_.flush(out_fd_, write_some_)) {
        // Nobody can ever read it (a closed pipe): the console stays silent.
        broken_ = true;
        queue_.clear();
        return;
    }
    const size_t written = waiting - queue_.size();
    if (written == 0) return;
    last_taken_ = now;
    line_started_ = !queue_.empty() && before[written - 1] != '\n';
}

void Console::report_dropped(int64_t now) {
    if (dropped_ == 0 || !queue_.empty() || broken_) return;
    char text[96];
    std::snprintf(text, sizeof text, "%zu console line%s dropped: standard output was not taking them", dropped_,
                  dropped_ == 1 ? "" : "s");
    const std::string notice = (stamps_ ? stamp_now() : std::string()) + text + "\n";
    queue_.push(notice);
    write_front(now);
    // Not a byte of it went out: it waits until the console takes output again.
    if (queue_.size() == notice.size()) queue_.clear();
    else dropped_ = 0;
}

void Console::flush(int64_t now) {
    if (broken_) return;
    write_front(now);
    report_dropped(now);
}

size_t Console::kept_on_drop() const {
    // The line the console has begun is finished, never cut.
    if (!line_started_) return 0;
    const size_t end = queue_.pending().find('\n');
    return end == std::string_view::npos ? queue_.size() : end + 1;
}

int64_t Console::deadline() const {
    if (queue_.size() <= kept_on_drop()) return 0;
    return last_taken_ + kConsoleWaitMs;
}

void Console::run_timers(int64_t now) {
    const int64_t at = deadline();
    if (at == 0 || now < at) return;
    const size_t keep = kept_on_drop();
    dropped_ += count_lines(queue_.pending().substr(keep));
    queue_.drop_after(keep);
    last_taken_ = now;
}

void Console::drain(int64_t ms) {
    const int64_t until = ticks_ms() + ms;
    flush(ticks_ms());
    while (!broken_ && (!queue_.empty() || dropped_ > 0)) {
        const int64_t left = until - ticks_ms();
        if (left <= 0) return;
        pollfd p{out_fd_, POLLOUT, 0};
        poll(&p, 1, int(std::min<int64_t>(left, 100)));
        flush(ticks_ms());
    }
}

std::string console_text(std::string_view cp437) {
    std::string out;
    for (unsigned char b : cp437) {
        const char32_t cp = b < 0x80 ? char32_t(b) : char32_t(cp437_to_unicode[b - 0x80]);
        if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0)) {
            char esc[5];
            std::snprintf(esc, sizeof esc, "\\x%02x", unsigned(b));
            out += esc;
        } else if (cp == '\\') {
            out += "\\\\";
        } else {
            append_utf8(out, cp);
        }
    }
    return out;
}
