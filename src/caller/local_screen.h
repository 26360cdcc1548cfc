#pragma once
// The local sysop screen (standard output): caller text is code page 437,
// the console gets UTF-8.
#include <cstdint>
#include <string_view>

// The local screen's switches, set by host_run before the caller connection
// opens.
struct LocalScreenSwitches {
    bool local_screen = true;    // copy output to the local sysop screen (off with -N)
    bool console_cp437 = false;  // the console gets the bytes as they are: no UTF-8, no output processing (-C)
};
extern LocalScreenSwitches local_screen_switches;

// Writes text to standard output, bytes 0x80-0xFF converted from CP437 to
// UTF-8 (unchanged when `console_cp437` is set), in one write; nothing when
// the local screen is off.
void local_screen_write(std::string_view text);
// Sets the console window's title when the local screen is on and standard
// output is a terminal.
void local_title(std::string_view text);
