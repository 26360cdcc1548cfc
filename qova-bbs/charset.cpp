#include "charset.h"

#include <cctype>

#include "util/telnet.h"
#include "util/text.h"

namespace {

bool takes_option(unsigned char verb) { return verb >= 0xFB && verb <= 0xFE; }  // WILL WONT DO DONT

// The CP437 byte for a character, or "?" when the code page lacks it.
char to_cp437(char32_t cp) {
    if (cp < 0x80) return char(cp);
    for (unsigned i = 0; i < 128; ++i)
        if (cp437_to_unicode[i] == cp) return char(0x80 + i);
    return '?';
}

// Walks a telnet stream: commands are copied to `out` as they are, each data
// byte (IAC IAC being the data byte 0xFF) goes to `data`. An IAC at the end
// of a piece is held in `state` until the next piece tells what it starts.
template <typename Data>
void walk_telnet(int& state, std::string_view bytes, std::string& out, Data data) {
    for (unsigned char b : bytes) {
        switch (state) {
            case 0:
                if (b == kTelnetIac) state = 1;
                else data(b);
                break;
            case 1:
                if (b == kTelnetIac) {
                    state = 0;
                    data(kTelnetIac);
                    break;
                }
                out += char(kTelnetIac);
                out += char(b);
                state = b == kTelnetSb ? 3 : takes_option(b) ? 2 : 0;
                break;
            case 2:
                out += char(b);
                state = 0;
                break;
            case 3:
                out += char(b);
                if (b == kTelnetIac) state = 4;
                break;
            default:
                out += char(b);
                state = b == kTelnetSe ? 0 : 3;
                break;
        }
    }
}

}  // namespace

void put_utf8(char32_t cp, std::string& out) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

bool terminal_wants_utf8(std::string_view terminal) {
    std::string t;
    for (char c : terminal) t += char(std::tolower(static_cast<unsigned char>(c)));
    for (const char* family : {"xterm", "screen", "tmux", "linux", "vt1", "vt2", "vt3", "vt4", "vt5"})
        if (t.starts_with(family)) return true;
    return false;
}

void Cp437ToUtf8::feed(std::string_view bytes, std::string& out) {
    walk_telnet(state_, bytes, out, [&out](unsigned char b) {
        if (b < 0x80) out += char(b);
        else put_utf8(cp437_to_unicode[b - 0x80], out);
    });
}

void Utf8ToCp437::data(unsigned char b, std::string& out) {
    if (need_ > 0) {
        if ((b & 0xC0) == 0x80) {
            code_ = (code_ << 6) | (b & 0x3F);
            if (--need_ == 0) {
                const bool valid = code_ >= min_ && code_ <= 0x10FFFF && !(code_ >= 0xD800 && code_ <= 0xDFFF);
                char c = valid ? to_cp437(code_) : '?';
                out += c;
                if (c == char(kTelnetIac)) out += c;  // the door's telnet input doubles it too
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
    walk_telnet(telnet_, bytes, out, [this, &out](unsigned char b) { data(b, out); });
}

std::string telnet_data(int& state, std::string_view bytes) {
    std::string data, commands;
    walk_telnet(state, bytes, commands, [&data](unsigned char b) { data += char(b); });
    return data;
}
