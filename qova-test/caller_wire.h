#pragma once
// The bytes on the caller's side of a telnet link: what the door sends is
// telnet with CP437 text, and what the caller types goes back the same way.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// How the caller's terminal sends Enter: telnet allows CR NUL and CR LF.
enum class EnterForm { CrNul, CrLf, Cr };

// Removes telnet commands from the door's stream; IAC IAC is one 0xFF.
// Commands split across reads are carried over to the next call.
class TelnetReader {
public:
    // Appends the data bytes of `in` to `out`.
    void feed(std::string_view in, std::string& out);

private:
    enum class State { Data, Iac, Option, Sub, SubIac };
    State state_ = State::Data;
};

// UTF-8 text of CP437 bytes, as a CP437 terminal shows them: bytes below 0x80
// (ESC, CR, LF, BS, BEL, TAB and the rest) pass through as they are.
std::string cp437_to_utf8(std::string_view in);

// The CP437 bytes a caller types for UTF-8 text, 0xFF doubled for telnet;
// characters CP437 lacks become "?".
std::string typed_bytes(std::string_view utf8);

// The bytes a terminal sends for a named key ("ENTER", "UP", "F1", "ESC",
// "CTRL-C", ...), names in any case; nothing for an unknown name.
std::optional<std::string> key_bytes(std::string_view name, EnterForm enter);

// The enter form named "CRNUL", "CR NUL", "CRLF", "CR LF" or "CR"; nothing otherwise.
std::optional<EnterForm> parse_enter_form(std::string_view name);

// Appends the UTF-8 form of a code point.
void append_utf8(std::string& out, uint32_t cp);
