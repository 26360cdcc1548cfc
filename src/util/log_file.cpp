/*
 * Formats log stamps and appends entries to the log. log_append_line builds the whole entry in
 * memory first, so that log_append can hand it over in a single write.
 */
#include "util/log_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <string>

#include "util/fd.h"

namespace {

// Fills from the right, which gives leading zeros: 7 at width 2 becomes "07". Digits beyond the
// width are dropped.
void put_digits(char* at, unsigned value, int width) {
    for (int i = width - 1; i >= 0; --i) {
        at[i] = char('0' + value % 10);
        value /= 10;
    }
}

}  // namespace

void log_put_stamp(char* out, unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                   unsigned second) {
    // Lays down the separators and the final blank; the digits then overwrite the zeros. No
    // terminating NUL is written.
    std::memcpy(out, "0000-00-00 00:00:00 ", kLogStampLength);
    put_digits(out, year, 4);
    put_digits(out + 5, month, 2);
    put_digits(out + 8, day, 2);
    put_digits(out + 11, hour, 2);
    put_digits(out + 14, minute, 2);
    put_digits(out + 17, second, 2);
}

// Append, never truncate: another node may have created the file a moment
// ago. One write per line keeps concurrent nodes' lines whole.
void log_append(const char* path, std::string_view line) {
    const int fd = open_retry(path, O_WRONLY | O_APPEND | O_CREAT, 0666);
    if (fd < 0) return;
    write_all(fd, line);
    close_once(fd);
}

void log_append_line(const char* path, std::string_view message) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r is not async-signal-safe, so a signal handler must use log_append with its own
    // stamp.
    localtime_r(&now, &local);
    std::string line(kLogStampLength, ' ');
    log_put_stamp(line.data(), unsigned(local.tm_year + 1900), unsigned(local.tm_mon + 1), unsigned(local.tm_mday),
                  unsigned(local.tm_hour), unsigned(local.tm_min), unsigned(local.tm_sec));
    line.reserve(kLogStampLength + message.size() + 1);
    line.append(message);
    line += '\n';
    log_append(path, line);
}
