#pragma once
// The telnet input filter: removes telnet commands from the caller's byte
// stream and turns CR LF and CR NUL into a lone CR, by the shared telnet
// scanner with its Enter rule. Its state lives as long as the connection, so
// a command or a CR LF split between two reads is handled as if it had come
// in one piece.
#include <string>
#include <string_view>

#include "util/telnet.h"

// The filter's record: where the stream stands and whether a CR came last.
using TelnetFilter = TelnetScanner;

// The data bytes of `in` with telnet commands removed, CR LF and CR NUL as
// CR; updates `filter`.
std::string telnet_filter(TelnetFilter& filter, std::string_view in);
// The same on the connection's own state.
std::string telnet_filter(std::string_view in);
