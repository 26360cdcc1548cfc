#include "host/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <string>

#include "host/options.h"
#include "host/run.h"
#include "util/fd.h"

namespace {

constexpr size_t kStampLength = 20;  // "yyyy-mm-dd hh:nn:ss "
constexpr size_t kHandlerMessageMax = 400;

// Seconds east of UTC when the run began; see log_prepare_for_handlers.
long utc_offset = 0;

void put_digits(char* at, unsigned value, int width) {
    for (int i = width - 1; i >= 0; --i) {
        at[i] = char('0' + value % 10);
        value /= 10;
    }
}

// Writes the stamp into `out` (kStampLength bytes) without library calls, so
// that a signal handler can use it too.
void put_stamp(char* out, unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute,
               unsigned second) {
    std::memcpy(out, "0000-00-00 00:00:00 ", kStampLength);
    put_digits(out, year, 4);
    put_digits(out + 5, month, 2);
    put_digits(out + 8, day, 2);
    put_digits(out + 11, hour, 2);
    put_digits(out + 14, minute, 2);
    put_digits(out + 17, second, 2);
}

// Append, never truncate: another node may have created the file a moment
// ago. One write per line keeps concurrent nodes' lines whole.
void append_to_log(std::string_view line) {
    const int fd = open_retry(log_path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0666);
    if (fd < 0) return;
    write_all(fd, line);
    close(fd);
}

}  // namespace

void log_line(std::string_view message) {
    if (host_options.log_level < 0 || log_path.empty()) return;

    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::string line(kStampLength, ' ');
    put_stamp(line.data(), unsigned(local.tm_year + 1900), unsigned(local.tm_mon + 1), unsigned(local.tm_mday),
              unsigned(local.tm_hour), unsigned(local.tm_min), unsigned(local.tm_sec));
    line.reserve(kStampLength + message.size() + 1);
    line.append(message);
    line += '\n';
    append_to_log(line);
}

void log_prepare_for_handlers() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    utc_offset = local.tm_gmtoff;
}

void log_line_in_handler(const char* message) {
    if (host_options.log_level < 0 || log_path.empty()) return;
    const int saved_errno = errno;
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // Calendar arithmetic only: a change of daylight saving time during the
    // run shifts these rare lines by an hour, which is no reason for locks.
    using namespace std::chrono;
    const sys_seconds t{seconds{ts.tv_sec + utc_offset}};
    const sys_days day = floor<days>(t);
    const year_month_day date{day};
    const hh_mm_ss time{t - day};
    char line[kStampLength + kHandlerMessageMax + 1];
    put_stamp(line, unsigned(int(date.year())), unsigned(date.month()), unsigned(date.day()),
              unsigned(time.hours().count()), unsigned(time.minutes().count()), unsigned(time.seconds().count()));
    size_t n = strnlen(message, kHandlerMessageMax);
    std::memcpy(line + kStampLength, message, n);
    n += kStampLength;
    line[n++] = '\n';
    append_to_log(std::string_view(line, n));
    errno = saved_errno;
}
