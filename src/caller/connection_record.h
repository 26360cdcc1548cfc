#pragma once
// The record of the one caller link, shared by the connection, the console
// and the output gatherer: an inherited, already connected socket, or the
// console in local mode. The host never closes or shuts down the caller socket.
#include <termios.h>

#include <climits>
#include <cstdint>
#include <string>

// How long a send may make no progress before the caller counts as gone;
// QOVA_SEND_STALL (seconds) overrides it.
constexpr int32_t kSendStallMs = 60000;

struct CallerConnection {
    int64_t socket = -1;         // the caller's socket; unused in local mode
    bool local_mode = true;      // the console is the caller
    bool telnet = true;          // 0xFF doubled on output, telnet filter on input
    bool carrier = true;         // once false, never true again
    bool terminal_saved = false; // the console is in raw mode and saved_terminal holds its settings
    termios saved_terminal{};
    int64_t send_deadline = INT64_MAX;   // ticks after which a blocked send drops the carrier
    int32_t send_stall_ms = kSendStallMs; // a send that makes no progress this long drops the carrier
    void (*note)(const std::string&) = nullptr;  // where the link reports why it dropped the carrier
    void (*note_in_handler)(const char*) = nullptr;  // the same from a signal handler: async-signal-safe
};

// The one caller link of this process.
inline CallerConnection caller;
