#include "charset.h"

#include <cctype>

#include "util/telnet.h"
#include "util/text.h"

namespace {

// Walks a telnet stream: commands are copied to `out` as they are, each data
// byte (IAC IAC being the data byte 0xFF) goes to `data`. An IAC at the end
// of a piece is held in `scanner` until the next piece tells what it starts.
template <typename Data>
void walk_telnet(TelnetScanner& scanner, std::string_view bytes, std::string& out, Data data) {
    for (unsigned char b : bytes) {
        switch (telnet_scan(scanner, b)) {
            case TelnetByte::Data: data(b); break;
            case TelnetByte::Command: out += char(kTelnetIac); out += char(b); break;
            case TelnetByte::InCommand: out += char(b); break;
            case TelnetByte::Iac: case TelnetByte::Enter: break;
        }
    }
}

}  // namespace

bool terminal_wants_utf8(std::string_view terminal) {
    std::string t;
    for (char c : terminal) t += char(std::tolower(static_cast<unsigned char>(c)));
    for (const char* family : {"xterm", "screen", "tmux", "linux", "vt1", "vt2", "vt3", "vt4", "vt5"})
        if (t.starts_with(family)) return true;
    return false;
}

void Cp437ToUtf8::feed(std::string_view bytes, std::string& out) {
    auto character = [&out](unsigned char b) {
        if (b < 0x80) out += char(b);
        else append_utf8(out, cp437_to_unicode[b - 0x80]);
    };
    if (!telnet_stream_) {
        for (unsigned char b : bytes) character(b);
        return;
    }
    walk_telnet(telnet_, bytes, out, character);
}

void Utf8ToCp437::data(unsigned char b, std::string& out) {
    if (need_ > 0) {
        if ((b & 0xC0) == 0x80) {
            code_ = (code_ << 6) | (b & 0x3F);
            if (--need_ == 0) {
                const bool valid = code_ >= min_ && code_ <= 0x10FFFF && !(code_ >= 0xD800 && code_ <= 0xDFFF);
                char c = valid ? unicode_to_cp437(code_) : '?';
                out += c;
                if (c == char(kTelnetIac) && telnet_stream_) out += c;  // the door's telnet input doubles it too
            }
            return;
        }
        need_ = 0;  // cut short: the character is lost, this byte starts afresh
        out += '?';
    }
    if (b < 0x80) out += char(b);
    else if ((b & 0xE0) == 0xC0) { code_ = b & 0x1F; need_ = 1; min_ = 0x80; }
    else if ((b & 0xF0) == 0xE0) { code_ = b & 0x0F; need_ = 2; min_ = 0x800; }
    else if ((b & 0xF8) == 0xF0) { code_ = b & 0x07; need_ = 3; min_ = 0x10000; }
    else out += '?';
}

void Utf8ToCp437::feed(std::string_view bytes, std::string& out) {
    if (!telnet_stream_) {
        for (unsigned char b : bytes) data(b, out);
        return;
    }
    walk_telnet(telnet_, bytes, out, [this, &out](unsigned char b) { data(b, out); });
}
