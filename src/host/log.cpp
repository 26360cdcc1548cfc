#include "host/log.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

#include "util/log_file.h"

std::string log_path;
LogLevel log_level = kLogDefault;

namespace {

constexpr size_t kHandlerMessageMax = 400;

// Seconds east of UTC when the run began; see log_prepare_for_handlers.
long utc_offset = 0;

}  // namespace

void log_line(std::string_view message) {
    if (log_level < 0 || log_path.empty()) return;
    log_append_line(log_path.c_str(), message);
}

void log_prepare_for_handlers() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    utc_offset = local.tm_gmtoff;
}

void log_line_in_handler(const char* message) {
    if (log_level < 0 || log_path.empty()) return;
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
    char line[kLogStampLength + kHandlerMessageMax + 1];
    log_put_stamp(line, unsigned(int(date.year())), unsigned(date.month()), unsigned(date.day()),
                  unsigned(time.hours().count()), unsigned(time.minutes().count()),
                  unsigned(time.seconds().count()));
    size_t n = strnlen(message, kHandlerMessageMax);
    std::memcpy(line + kLogStampLength, message, n);
    n += kLogStampLength;
    line[n++] = '\n';
    log_append(log_path.c_str(), std::string_view(line, n));
    errno = saved_errno;
}
