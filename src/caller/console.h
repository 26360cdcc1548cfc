#pragma once
// The console and the end of the run: the keyboard in raw mode, the BBS's
// end signals (SIGHUP, SIGTERM), and the watchdog that bounds how long the
// process lives once the caller is gone. The handlers restore the console
// and are async-signal-safe.
#include <string>

#include "util/exit_codes.h"

// Seconds the door gets to end by itself after the BBS sends SIGHUP or SIGTERM.
constexpr unsigned kSignalGraceSeconds = 5;
// Seconds the door gets to end by itself once the caller is gone without a
// signal (hangup() included): the runtime library's 10 s for exit handlers,
// and time to spare.
constexpr unsigned kCarrierGraceSeconds = 15;
// The exit status when the door did not end within kCarrierGraceSeconds:
// the runtime library did not finish, as after an error that escaped it.
constexpr int kCarrierGraceExitCode = kExitError;
// Set by the host, once it acts on the BBS's signal, to "SIGHUP" or
// "SIGTERM"; the runtime library reads it with getenv. Programs the door
// runs afterwards inherit it. A value the host itself inherited is removed
// at the start.
constexpr char kEndSignalVariable[] = "QOVA_END_SIGNAL";

// Clears an inherited QOVA_END_SIGNAL, catches SIGHUP, SIGTERM and the
// watchdog's SIGALRM, and puts the console in raw mode when standard input
// is a terminal. Cannot fail.
void console_open();
// Stops a running watchdog (the door has ended) and gives the console its
// settings back; a second call does nothing.
void console_close();
// The caller is gone: clears the carrier and, unless a signal's watchdog
// already runs, gives the door kCarrierGraceSeconds to end.
void drop_carrier();
// True once the BBS has ended the door; the carrier then counts as gone.
bool ended_by_bbs();
// True while the console keyboard is in raw mode and has not ended.
bool console_watched();
// Waits up to `ms` for a console key; returns at once on a signal.
void console_wait(int ms);
// Whatever the console keyboard has ready (at most 64 bytes), without
// waiting; empty when nothing is there or the console is not in raw mode.
std::string console_keys_read();
