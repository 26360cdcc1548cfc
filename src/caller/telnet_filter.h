#pragma once
// The telnet input filter: removes telnet commands from the caller's byte
// stream and turns CR LF and CR NUL into a lone CR. Its state lives as long as
// the connection, so a command or a CR LF split between two reads is handled
// as if it had come in one piece. It never answers a negotiation.
#include <string>
#include <string_view>

#include "util/telnet.h"

enum class TelnetState {
    Data,               // plain data
    Command,            // IAC seen
    Option,             // WILL, WONT, DO or DONT seen; the option byte follows
    Subnegotiation,     // inside IAC SB ... IAC SE
    SubnegotiationIac,  // IAC seen inside a subnegotiation
};

struct TelnetFilter {
    TelnetState state = TelnetState::Data;
    bool after_cr = false;  // the last data byte passed on was CR
};

// The data bytes of `in` with telnet commands removed, CR LF and CR NUL as
// CR; updates `filter`.
std::string telnet_filter(TelnetFilter& filter, std::string_view in);
// The same on the connection's own state.
std::string telnet_filter(std::string_view in);
