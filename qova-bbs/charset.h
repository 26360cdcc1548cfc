#pragma once
// The test BBS's translation for callers whose terminal speaks UTF-8: the
// door's CP437 output to UTF-8, the caller's UTF-8 input back to CP437. Both
// directions are telnet streams: commands pass untouched, only data bytes
// are translated, and pieces split between reads are joined.
#include <string>
#include <string_view>

#include "util/telnet.h"

// Whether a terminal type the client reported wants UTF-8: the xterm,
// screen, tmux, linux and vt100 families do; ansi, ansi-bbs, pcansi,
// syncterm and anything unknown get CP437, what doors send.
bool terminal_wants_utf8(std::string_view terminal);

class Cp437ToUtf8 {
public:
    // A telnet stream (0xFF doubled, commands passed on), or a raw one
    // (rlogin), where every byte is a character.
    explicit Cp437ToUtf8(bool telnet = true) : telnet_stream_(telnet) {}
    // Appends the translation of `bytes` to `out`.
    void feed(std::string_view bytes, std::string& out);

private:
    TelnetScanner telnet_;
    bool telnet_stream_;
};

class Utf8ToCp437 {
public:
    // From a telnet stream to one (0xFF doubled both ways), or raw to raw.
    explicit Utf8ToCp437(bool telnet = true) : telnet_stream_(telnet) {}
    // Appends the translation of `bytes` from the caller to `out`.
    // Characters CP437 lacks, and bytes that are not UTF-8, become "?".
    void feed(std::string_view bytes, std::string& out);

private:
    void data(unsigned char b, std::string& out);
    TelnetScanner telnet_;
    bool telnet_stream_;
    char32_t code_ = 0;      // the character being read
    int need_ = 0;           // continuation bytes still to come
    char32_t min_ = 0;       // the least code point this length may carry
};
