#pragma once
// The link to the one caller this process serves: an inherited, already
// connected socket, or the console in local mode. The host never closes or shuts down the caller socket.
#include <termios.h>

#include <climits>
#include <cstdint>
#include <string>
#include <string_view>

// How long a send may make no progress before the caller counts as gone;
// QOVA_SEND_STALL (seconds) overrides it.
constexpr int32_t kSendStallMs = 60000;
// Seconds the door gets to end by itself after the BBS sends SIGHUP or SIGTERM.
constexpr unsigned kSignalGraceSeconds = 5;
// Seconds the door gets to end by itself once the caller is gone without a
// signal (hangup() included): the runtime library's 10 s for exit handlers,
// and time to spare.
constexpr unsigned kCarrierGraceSeconds = 15;
// The exit status when the door did not end within kCarrierGraceSeconds:
// the runtime library did not finish, as after an error that escaped it.
constexpr int kCarrierGraceExitCode = 2;
// Set by the host, once it acts on the BBS's signal, to "SIGHUP" or
// "SIGTERM"; the runtime library reads it with getenv. Programs the door
// runs afterwards inherit it. A value the host itself inherited is removed
// at the start.
constexpr char kEndSignalVariable[] = "QOVA_END_SIGNAL";

struct CallerConnection {
    int64_t socket = -1;         // the caller's socket; unused in local mode
    bool local_mode = true;      // the console is the caller
    bool telnet = true;          // 0xFF doubled on output, telnet filter on input
    bool carrier = true;         // once false, never true again
    bool local_screen = true;    // copy output to the local sysop screen
    bool console_cp437 = false;  // the console gets the bytes as they are: no UTF-8, no output processing
    bool terminal_saved = false; // the console is in raw mode and saved_terminal holds its settings
    termios saved_terminal{};
    int64_t send_deadline = INT64_MAX;   // ticks after which a blocked send drops the carrier
    int32_t send_stall_ms = kSendStallMs; // a send that makes no progress this long drops the carrier
    void (*note)(const std::string&) = nullptr;  // where the link reports why it dropped the carrier
    void (*note_in_handler)(const char*) = nullptr;  // the same from a signal handler: async-signal-safe
};

extern CallerConnection caller;

// Opens the link: a negative socket means local mode. Puts the console in raw
// mode when standard input is a terminal, catches SIGHUP and SIGTERM, and
// from the loss of the carrier on bounds how long the process may live.
// Cannot fail.
void caller_open(int64_t socket, bool telnet);
// Sends what is gathered and restores the console's settings; a second call
// does nothing.
void caller_close();
// Shows text on the local screen, then sends it to the caller (0xFF doubled
// in telnet mode); a failed send drops the carrier. The first write after a
// wait goes out at once; the ones after it are gathered and leave when 16 KiB
// have gathered, at caller_flush, or 20 ms later, whichever comes first.
void caller_write(std::string_view text);
// Sends the output caller_write has gathered, waiting as long as a send may
// (a failed send drops the carrier). Called before the door waits for
// anything, so that the caller has seen everything written before it.
void caller_flush();
// Sends what is gathered, then drops the carrier; the socket stays open.
void caller_hangup();
// The carrier, dropped once the BBS has sent SIGHUP or SIGTERM.
bool caller_online();

// Caller input within `timeout_ms` (one pass when 0 or less): console keys
// first, else one chunk from the socket (telnet-filtered in telnet mode).
// Empty on time-out and, at once, when the carrier is gone.
std::string caller_read(int32_t timeout_ms);
