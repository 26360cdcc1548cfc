#pragma once
// Text conversions with no engine in sight: host strings (bytes, where byte
// 0x00-0xFF stands for U+0000-U+00FF) to and from UTF-8, and the code page
// 437 table. Characters above U+00FF become "?" on the way to the host.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Unicode code point of each byte 0x80-0xFF in code page 437, indexed by byte - 0x80.
extern const uint16_t cp437_to_unicode[128];

// Bytes of `in` as UTF-8 into `out`, which holds at least
// latin1_to_utf8_size(in) bytes; returns the number of bytes written.
size_t latin1_to_utf8(std::string_view in, char* out);
// Length of latin1_to_utf8's output for `in`.
size_t latin1_to_utf8_size(std::string_view in);
// UTF-8 `in` as a host string into `out`, which holds at least
// in.size() bytes and does not overlap `in`; returns the number of bytes written (never more than in.size()).
size_t utf8_to_latin1(std::string_view in, char* out);

// True when `s` holds a byte 0x80-0xFF.
bool has_high_byte(std::string_view s);

// Writes the UTF-8 form of `cp` (one to four bytes) to `out`, which has room
// for it (three bytes below U+10000); returns the number written. Code points from U+10000 up
// take four bytes whatever their value.
inline size_t utf8_encode(uint32_t cp, char* out) {
    if (cp < 0x80) {
        out[0] = char(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = char(0xC0 | (cp >> 6));
        out[1] = char(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = char(0xE0 | (cp >> 12));
        out[1] = char(0x80 | ((cp >> 6) & 0x3F));
        out[2] = char(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = char(0xF0 | (cp >> 18));
    out[1] = char(0x80 | ((cp >> 12) & 0x3F));
    out[2] = char(0x80 | ((cp >> 6) & 0x3F));
    out[3] = char(0x80 | (cp & 0x3F));
    return 4;
}
// Appends the UTF-8 form of `cp` to `out`, as utf8_encode writes it.
void append_utf8(std::string& out, uint32_t cp);
// The character that the UTF-8 at `p` (before `end`) starts with; moves `p`
// past it. A byte that starts no whole character reads as U+FFFD and is
// passed alone.
uint32_t utf8_next(const unsigned char*& p, const unsigned char* end);

// The code page 437 byte that shows `cp`: `cp` itself below U+0080, "?" when
// the code page lacks the character.
char unicode_to_cp437(uint32_t cp);
// UTF-8 text of code page 437 bytes, as a CP437 terminal shows them: bytes
// below 0x80 (control codes included) pass through as they are.
std::string cp437_to_utf8(std::string_view in);

// Convenience forms for host code that owns its strings (never call these
// with a duk_* call pending in the same frame).
std::string latin1_to_utf8(std::string_view in);
std::string utf8_to_latin1(std::string_view in);
