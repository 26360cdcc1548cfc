#pragma once
// The sysop's console: the BBS's lines on standard output. Standard output
// may be a pipe nobody drains or a terminal stopped with Ctrl-S, and no
// caller may wait for it: lines queue in a bounded buffer that is written
// only as fast as the console takes it. A line that finds the queue full,
// or that waits while the console takes nothing for kConsoleWaitMs, is
// dropped and counted; once the console takes output again, one line says
// how many were lost. Text from callers reaches it through console_text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "out_queue.h"

// Lines waiting for the console, in bytes.
constexpr size_t kConsoleQueueMax = 16384;
// Lines still waiting after the console took nothing for this long are dropped.
constexpr int64_t kConsoleWaitMs = 5000;

class Console {
public:
    Console() : queue_(kConsoleQueueMax) {}
    ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // Writes to `fd` from now on, without ever waiting on it: through a
    // descriptor of its own opened non-blocking when `fd` is a pipe or a
    // terminal (the flag is never set on a descriptor shared with others).
    void open(int fd);
    // Queues `text` and a newline, and writes what the console takes now.
    void line(std::string_view text, int64_t now);
    // Whether say() stamps lines with the time (not for a journal, which
    // stamps them itself).
    void set_stamps(bool on) { stamps_ = on; }
    // A line stamped with the local time, formatted as printf does.
    [[gnu::format(printf, 2, 3)]] void say(const char* fmt, ...);

    // The descriptor to poll for POLLOUT while lines, or the count of those
    // dropped, wait; -1 when nothing does.
    int poll_fd() const { return broken_ || (queue_.empty() && dropped_ == 0) ? -1 : out_fd_; }
    // The console may take output: writes what it takes now.
    void on_writable(int64_t now);
    // When waiting lines are dropped if the console still takes nothing; 0 for never.
    int64_t deadline() const;
    void run_timers(int64_t now);
    // Before the BBS ends: lets the waiting lines out for up to `ms`.
    void drain(int64_t ms);

    // Lines dropped and not yet reported on the console.
    size_t dropped() const { return dropped_; }

private:
    void flush(int64_t now);
    void write_front(int64_t now);
    void report_dropped(int64_t now);
    size_t kept_on_drop() const;

    OutQueue queue_;
    OutQueue::WriteSome write_some_ = nullptr;
    int out_fd_ = -1;
    bool own_fd_ = false;
    bool broken_ = false;        // the console failed for good (nobody reads it)
    bool line_started_ = false;  // part of the front line is written already
    int64_t last_taken_ = 0;     // when the console last took a byte (or the queue was empty)
    size_t dropped_ = 0;
    bool stamps_ = true;
};

// Text from a caller or a dropfile, in code page 437 as the door gets it,
// the way the console shows it: UTF-8, with every control character (C0,
// DEL, C1) as \xNN and a backslash as \\, so nothing in a name can act on
// the sysop's terminal.
std::string console_text(std::string_view cp437);
