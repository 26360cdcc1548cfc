/*
 * Checks the choice by terminal type and the two translators, comparing whole outputs byte for
 * byte. The translator cases run through one helper that builds a new translator per case, so no
 * case sees state left by another, while the pieces within a case share one translator, as
 * successive reads of a connection would.
 */
#include "charset.h"

#include <gtest/gtest.h>

namespace {

// T is built with its default argument, so these cases run in telnet mode, where a data byte 0xFF
// travels doubled.
template <typename T>
std::string run(std::initializer_list<std::string_view> pieces) {
    T t;
    std::string out;
    for (std::string_view p : pieces) t.feed(p, out);
    return out;
}

}  // namespace

TEST(Charset, TerminalFamilies) {
    // Upper and lower case are mixed on purpose: the match must not depend on case.
    for (const char* t : {"XTERM", "xterm-256color", "screen.xterm", "tmux-256color", "LINUX", "vt100", "VT220"})
        EXPECT_TRUE(terminal_wants_utf8(t)) << t;
    // "vtx" begins like vt100 but has no digits after it, so a bare "vt" prefix must not be
    // enough.
    for (const char* t : {"ANSI", "ansi-bbs", "PCANSI", "syncterm", "", "dumb", "vtx"})
        EXPECT_FALSE(terminal_wants_utf8(t)) << t;
}

TEST(Charset, DoorOutputToUtf8) {
    const struct {
        std::initializer_list<std::string_view> in;
        std::string want;
    } cases[] = {
        {{"\xC9\xCD\xBB A\x1b[1m"}, "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97 A\x1b[1m"},
        {{"\xFF\xFF"}, "\xC2\xA0"},                                  // 0xFF doubled by telnet
        {{"x\xFF", "\xFF\x82"}, "x\xC2\xA0\xC3\xA9"},                // split between reads
        {{"\xFF\xFB\x01\x82"}, "\xFF\xFB\x01\xC3\xA9"},              // a command passes
        {{"\xFF\xFA\x18\x00\xB0\xFF\xF0\xB0"}, "\xFF\xFA\x18\x00\xB0\xFF\xF0\xE2\x96\x91"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.want, run<Cp437ToUtf8>(c.in));
}

TEST(Charset, CallerInputToCp437) {
    const struct {
        std::initializer_list<std::string_view> in;
        std::string want;
    } cases[] = {
        {{"\xC3\xA9\xE2\x95\x94 ok\r\n"}, "\x82\xC9 ok\r\n"},
        {{"\xE2\x95", "\x94", "\xC2", "\xA0"}, "\xC9\xFF\xFF"},       // split; U+00A0 is 0xFF, doubled for telnet
        {{"\xE2\x82\xAC\xF0\x9F\x98\x80"}, "??"},                     // not in CP437
        {{"\xC3\x41\x80\xC0\xAF\xED\xA0\x80"}, "?A???"},              // cut short, stray, overlong, surrogate
        {{"\xE2\x95\xFF\xFB\x18\x94"}, "\xFF\xFB\x18\xC9"},            // a command inside a character
        {{"\xFF\xFF" "a"}, "?a"},                                     // 0xFF is not UTF-8
    };
    for (const auto& c : cases) EXPECT_EQ(c.want, run<Utf8ToCp437>(c.in));
}
