#pragma once
// The process's clock, and the one request that cuts its sleeps short: the
// BBS taking the node back with SIGHUP or SIGTERM.
#include <csignal>
#include <cstdint>

// The signal with which the BBS asked the door to end, 0 while none came.
// Only a signal handler sets it (see caller_open).
extern volatile std::sig_atomic_t end_signal;

// Milliseconds of the monotonic clock (the wall clock if that cannot be read).
int64_t ticks_ms();
// Sleeps `ms` milliseconds, resuming after signals; returns early once
// end_signal is set.
void sleep_ms(uint32_t ms);
