#pragma once
// The bytes on the caller's side of a telnet link: what the door sends is
// telnet with CP437 text, and what the caller types goes back the same way.
#include <optional>
#include <string>
#include <string_view>

#include "util/telnet.h"
#include "util/text.h"  // cp437_to_utf8: the door's side of the same link

// How the caller's terminal sends Enter: telnet allows CR NUL and CR LF.
enum class EnterForm { CrNul, CrLf, Cr };

// Removes telnet commands from the door's stream; IAC IAC is one 0xFF.
// Commands split across reads are carried over to the next call.
class TelnetReader {
public:
    // Appends the data bytes of `in` to `out`.
    void feed(std::string_view in, std::string& out);

private:
    TelnetScanner scanner_;
};

// The CP437 bytes a caller types for UTF-8 text, 0xFF doubled for telnet;
// characters CP437 lacks become "?".
std::string typed_bytes(std::string_view utf8);

// The bytes a terminal sends for a named key ("ENTER", "UP", "F1", "ESC",
// "CTRL-C", ...), names in any case; nothing for an unknown name.
std::optional<std::string> key_bytes(std::string_view name, EnterForm enter);

// The enter form named "CRNUL", "CR NUL", "CRLF", "CR LF" or "CR"; nothing otherwise.
std::optional<EnterForm> parse_enter_form(std::string_view name);
