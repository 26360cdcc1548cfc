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

// Convenience forms for host code that owns its strings (never call these
// with a duk_* call pending in the same frame).
std::string latin1_to_utf8(std::string_view in);
std::string utf8_to_latin1(std::string_view in);
