#include "util/clock.h"

#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

volatile std::sig_atomic_t end_signal = 0;

void sleep_ms(uint32_t ms) {
    // In slices: a signal that lands just before a slice begins still ends
    // the sleep within a quarter of a second.
    while (ms > 0 && end_signal == 0) {
        const uint32_t slice = std::min<uint32_t>(ms, 250);
        timespec req{time_t(slice / 1000), long(slice % 1000) * 1000000L};
        timespec rem{};
        while (nanosleep(&req, &rem) != 0 && errno == EINTR && end_signal == 0) req = rem;
        ms -= slice;
    }
}

int64_t ticks_ms() {
    timespec ts{};
    if (clock_gettime(CLOCK_MONOTONIC, &ts) == 0) return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    timeval tv{};
    gettimeofday(&tv, nullptr);
    return int64_t(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}
