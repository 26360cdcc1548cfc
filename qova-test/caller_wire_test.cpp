/*
 * Checks the caller's wire conversions against literal bytes: telnet stripping, CP437 in both
 * directions, key names and Enter forms. The loops run under SCOPED_TRACE, so a failure shows
 * which input or chunk size caused it.
 */
#include "caller_wire.h"

#include <gtest/gtest.h>

TEST(TelnetReader, RemovesCommandsHoweverTheStreamIsSplit) {
    // The literal is cut after some escapes because a following b, c, d or e would be read as
    // another hex digit.
    const char raw[] = "a\xff\xff" "b\xff\xfb\x01" "c\xff\xfa\x1f\x00\x50\xff\xf0" "d\xff\xf1" "e";
    // The stream holds a 0x00 byte, so its length comes from sizeof, less the closing NUL, and not
    // from a search for NUL.
    const std::string in(raw, sizeof raw - 1);
    const std::string want = "a\xff" "bcde";
    // Chunk size 1 puts a read boundary inside every command; a fresh reader keeps one size's
    // state out of the next.
    for (size_t chunk = 1; chunk <= in.size(); ++chunk) {
        SCOPED_TRACE(chunk);
        TelnetReader r;
        std::string out;
        for (size_t i = 0; i < in.size(); i += chunk) r.feed(std::string_view(in).substr(i, chunk), out);
        EXPECT_EQ(want, out);
    }
}

TEST(CallerWire, Cp437DecodesTextAndKeepsControls) {
    EXPECT_EQ("\x1b[1;36m\xe2\x95\x94\xe2\x95\x90\r\n\b\a\t\xc2\xa0", cp437_to_utf8("\x1b[1;36m\xc9\xcd\r\n\b\a\t\xff"));
}

TEST(CallerWire, TypedTextIsCp437WithIacDoubled) {
    const struct { const char* in; std::string want; } cases[] = {
        {"Bob", "Bob"},
        {"\xc3\xa9t\xc3\xa9", "\x82t\x82"},     // é
        {"\xe2\x95\x94", "\xc9"},               // ╔
        {"\xc2\xa0", "\xff\xff"},               // no-break space is 0xFF: telnet doubles it
        {"\xe2\x82\xac", "?"},                  // € is not in CP437
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(c.want, typed_bytes(c.in));
    }
}

TEST(CallerWire, KeyNames) {
    // CTRL- has five characters and so no letter, while ctrl+z gives 'Z' - '@' = 26, or 0x1A.
    const struct { const char* name; EnterForm enter; std::optional<std::string> want; } cases[] = {
        {"ENTER", EnterForm::CrNul, std::string("\r\0", 2)},
        {"enter", EnterForm::CrLf, std::string("\r\n")},
        {"Enter", EnterForm::Cr, std::string("\r")},
        {"UP", EnterForm::CrLf, std::string("\x1b[A")},
        {"f1", EnterForm::CrLf, std::string("\x1bOP")},
        {"F12", EnterForm::CrLf, std::string("\x1b[24~")},
        {"ESC", EnterForm::CrLf, std::string("\x1b")},
        {"CTRL-C", EnterForm::CrLf, std::string("\x03")},
        {"ctrl+z", EnterForm::CrLf, std::string("\x1a")},
        {"^A", EnterForm::CrLf, std::string("\x01")},
        {"CTRL-", EnterForm::CrLf, std::nullopt},
        {"F13", EnterForm::CrLf, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.want, key_bytes(c.name, c.enter));
    }
    EXPECT_EQ(EnterForm::CrNul, parse_enter_form("cr nul"));
    EXPECT_EQ(EnterForm::CrLf, parse_enter_form("CRLF"));
    EXPECT_FALSE(parse_enter_form("LF"));
}
