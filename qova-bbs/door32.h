#pragma once
// The DOOR32.SYS a BBS writes for a telnet caller: communication type 2, the
// caller's socket descriptor, and the caller's details, one per line.
#include <cstdint>
#include <string>

struct Door32Caller {
    int socket = -1;     // descriptor number the door inherits
    std::string user;    // name and alias (no line breaks)
    int32_t level = 10;
    int32_t minutes = 60;
    int node = 1;
    long baud = 0;       // the speed an rlogin client reported; 0: the telnet line's 115200
    bool ansi = true;    // the terminal shows ANSI (emulation 1), or not (0: plain text)
};

// The file's text: the 11 published lines, each ended by CR LF.
std::string door32_text(const Door32Caller& caller);
