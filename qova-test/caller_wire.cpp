/*
 * Turns what a test wants typed into wire bytes, and strips telnet commands from what a door
 * sends. Text and key names are plain conversions; the reader alone keeps state, in its scanner,
 * so one reader must be fed one stream's chunks in order. Key and Enter names are normalised by
 * the same helper before they are compared.
 */
#include "caller_wire.h"

#include <cctype>
#include <cstring>

#include "util/text.h"

namespace {

// Hyphens stay, since key_bytes looks for the one in CTRL-C; "Pg Up" and "pg_up" both become PGUP.
std::string upper_without_blanks(std::string_view s) {
    std::string out;
    for (char c : s)
        if (c != ' ' && c != '_') out += char(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

void TelnetReader::feed(std::string_view in, std::string& out) { telnet_data(scanner_, in, out); }

std::string typed_bytes(std::string_view utf8) {
    std::string out;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8.data());
    const unsigned char* end = p + utf8.size();
    while (p < end) {
        const char b = unicode_to_cp437(utf8_next(p, end));
        out += b;
        // As a signed char 0xFF would be -1, hence the cast before comparing with IAC.
        if (static_cast<unsigned char>(b) == kTelnetIac) out += b;
    }
    return out;
}

std::optional<EnterForm> parse_enter_form(std::string_view name) {
    std::string n = upper_without_blanks(name);
    if (n == "CRNUL") return EnterForm::CrNul;
    if (n == "CRLF") return EnterForm::CrLf;
    if (n == "CR") return EnterForm::Cr;
    return std::nullopt;
}

std::optional<std::string> key_bytes(std::string_view name, EnterForm enter) {
    // Name and bytes, as an ANSI terminal sends them.
    static const struct { const char* name; const char* bytes; } kKeys[] = {
        {"UP", "\x1b[A"}, {"DOWN", "\x1b[B"}, {"RIGHT", "\x1b[C"}, {"LEFT", "\x1b[D"},
        {"HOME", "\x1b[H"}, {"END", "\x1b[F"}, {"INSERT", "\x1b[2~"}, {"DELETE", "\x1b[3~"},
        {"PGUP", "\x1b[5~"}, {"PGDN", "\x1b[6~"},
        {"F1", "\x1bOP"}, {"F2", "\x1bOQ"}, {"F3", "\x1bOR"}, {"F4", "\x1bOS"},
        {"F5", "\x1b[15~"}, {"F6", "\x1b[17~"}, {"F7", "\x1b[18~"}, {"F8", "\x1b[19~"},
        {"F9", "\x1b[20~"}, {"F10", "\x1b[21~"}, {"F11", "\x1b[23~"}, {"F12", "\x1b[24~"},
        {"ESC", "\x1b"}, {"TAB", "\t"}, {"BACKSPACE", "\b"}, {"DEL", "\x7f"}, {"SPACE", " "},
    };
    std::string n = upper_without_blanks(name);
    if (n == "ENTER" || n == "RETURN") {
        switch (enter) {
        // The length is given because the NUL would otherwise end the string after the CR.
        case EnterForm::CrNul: return std::string("\r\0", 2);
        case EnterForm::CrLf: return std::string("\r\n");
        case EnterForm::Cr: return std::string("\r");
        }
    }
    // DEL and DELETE are separate keys here: DEL gives the single byte 0x7F, DELETE an escape
    // sequence.
    for (const auto& k : kKeys)
        if (n == k.name) return std::string(k.bytes);
    // CTRL-C, CTRL+C and ^C: the letter's control code.
    std::string_view letter;
    if (n.size() == 6 && (n.compare(0, 5, "CTRL-") == 0 || n.compare(0, 5, "CTRL+") == 0)) letter = std::string_view(n).substr(5);
    else if (n.size() == 2 && n[0] == '^') letter = std::string_view(n).substr(1);
    // The letter is upper case by now: C (0x43) minus @ (0x40) gives 3, and ^[ gives 27, the same
    // byte as ESC.
    if (letter.size() == 1 && letter[0] >= '@' && letter[0] <= '_') return std::string(1, char(letter[0] - '@'));
    return std::nullopt;
}
