#include "door32.h"

#include "bbs_options.h"

std::string door32_text(const Door32Caller& c) {
    const std::string lines[] = {
        "2",                                    // communication type: telnet
        std::to_string(c.socket),               // the socket descriptor
        std::to_string(c.baud > 0 ? c.baud : 115200),  // baud rate (a telnet caller has none)
        std::string("qova-bbs ") + kBbsVersion, // BBS software and version
        "1",                                    // user record number
        c.user,                                 // real name
        c.user,                                 // alias
        std::to_string(c.level),                // security level
        std::to_string(c.minutes),              // minutes left
        c.ansi ? "1" : "0",                     // emulation: ANSI, or plain text
        std::to_string(c.node),                 // node number
    };
    std::string out;
    for (const std::string& l : lines) out += l + "\r\n";
    return out;
}
