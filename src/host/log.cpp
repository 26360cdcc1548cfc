#include "host/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>

#include "host/options.h"
#include "host/run.h"
#include "util/fd.h"

void log_line(std::string_view message) {
    if (host_options.log_level < 0 || log_path.empty()) return;

    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    int n = std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d ", local.tm_year + 1900,
                          local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    std::string line;
    line.reserve(size_t(n) + message.size() + 1);
    line.append(stamp, size_t(n));
    line.append(message);
    line += '\n';

    // Append, never truncate: another node may have created the file a moment
    // ago. One write per line keeps concurrent nodes' lines whole.
    const int fd = open_retry(log_path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0666);
    if (fd < 0) return;
    write_all(fd, line);
    close(fd);
}
