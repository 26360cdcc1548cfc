#include "bridge/marshal.h"

#include <gtest/gtest.h>

TEST(Latin1Utf8, EveryByteSurvivesTheRoundTrip) {
    std::string all;
    for (int b = 0; b < 256; ++b) all += char(b);
    std::string utf8 = latin1_to_utf8(all);
    EXPECT_EQ(256u + 128u, utf8.size());
    EXPECT_EQ(all, utf8_to_latin1(utf8));
}

TEST(Latin1Utf8, AsciiUnchanged) {
    EXPECT_EQ("plain \x01 text", latin1_to_utf8("plain \x01 text"));
    EXPECT_EQ("\xC3\xA9", latin1_to_utf8("\xE9"));
}

TEST(Utf8ToLatin1, Decoding) {
    const struct {
        std::string in;
        std::string want;
    } cases[] = {
        {"\xC3\xA9", "\xE9"},                      // U+00E9
        {"\xE2\x82\xAC", "?"},                     // U+20AC
        {"\xF0\x9F\x98\x80", "?"},                 // U+1F600
        {"\xED\xA0\xBD\xED\xB8\x80", "??"},        // a surrogate pair in CESU-8
        {"\x80", "\x80"},                          // stray continuation byte
        {"\xFF", "\xFF"},                          // 0xF8-0xFF stand for themselves
        {"\xC3", "\x03"},                          // truncated: the bits so far
        {"\xC3" "A", std::string("\x03") + "A"},   // broken: A starts the next character
        {"\xE2\x82", "\x82"},                      // truncated three-byte form: 2 << 6 | 2
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.in));
        EXPECT_EQ(c.want, utf8_to_latin1(c.in));
    }
}
