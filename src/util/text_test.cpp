#include "util/text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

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

// Plain text is copied in runs; the runs must end exactly where a multi-byte
// character starts, wherever that falls.
TEST(Utf8ToLatin1, MixedRunsAtEveryOffset) {
    std::mt19937 rng(7);
    for (int round = 0; round < 300; ++round) {
        std::string latin1;
        size_t len = rng() % 70;
        // Runs of plain and of high bytes, long enough to fill whole words.
        bool high = rng() % 2;
        for (size_t i = 0; i < len; ++i) {
            if (rng() % 6 == 0) high = !high;
            latin1 += char(high ? 0x80 + rng() % 128 : rng() % 128);
        }
        SCOPED_TRACE(testing::PrintToString(latin1));
        EXPECT_EQ(latin1, utf8_to_latin1(latin1_to_utf8(latin1)));
        // A character above U+00FF inside a run of high bytes still becomes "?".
        std::string utf8 = latin1_to_utf8(latin1);
        size_t at = len ? rng() % utf8.size() : 0;
        while (at < utf8.size() && (static_cast<unsigned char>(utf8[at]) & 0xC0) == 0x80) ++at;
        std::string want = utf8_to_latin1(utf8.substr(0, at)) + "?" + utf8_to_latin1(utf8.substr(at));
        EXPECT_EQ(want, utf8_to_latin1(utf8.substr(0, at) + "\xC4\x80" + utf8.substr(at)));
    }
}

// The table must be the published code page 437 mapping; Python's cp437
// codec is that mapping, so it serves as the independent reference.
TEST(Cp437, TableMatchesTheReferenceMapping) {
    FILE* py = popen(
        "python3 -c \"print(' '.join(str(ord(bytes([b]).decode('cp437'))) for b in range(128, 256)))\"", "r");
    ASSERT_NE(nullptr, py);
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, py)) > 0) text.append(buf, n);
    ASSERT_EQ(0, pclose(py)) << "python3 is needed for the reference";
    std::istringstream in(text);
    for (int b = 0x80; b <= 0xFF; ++b) {
        unsigned want = 0;
        ASSERT_TRUE(in >> want) << "reference ended at byte " << b;
        EXPECT_EQ(want, cp437_to_unicode[b - 0x80]) << "byte 0x" << std::hex << b;
    }
}

// The runtime library converts door text with its own copy of the table; it
// must say exactly what the host's local screen and the test BBS say.
TEST(Cp437, RuntimeLibraryTableMatches) {
    std::ifstream file(QOVA_SOURCE_DIR "/lib/qova.js");
    ASSERT_TRUE(file) << "cannot read lib/qova.js";
    std::stringstream whole;
    whole << file.rdbuf();
    const std::string source = whole.str();
    // The glyphs of 0x01-0x1F and 0x7F, then those of 0x80-0xFF, written as
    // backslash-u escapes in string literals up to the ';'.
    const std::string marker = "CP437_GLYPHS =";
    const size_t start = source.find(marker);
    ASSERT_NE(std::string::npos, start) << "no CP437_GLYPHS table in lib/qova.js";
    const size_t end = source.find(';', start);
    ASSERT_NE(std::string::npos, end);
    std::vector<unsigned> glyphs;
    for (size_t at = source.find("\\u", start); at < end; at = source.find("\\u", at + 2))
        glyphs.push_back(unsigned(std::stoul(source.substr(at + 2, 4), nullptr, 16)));
    ASSERT_EQ(32u + 128u, glyphs.size()) << "the runtime library's table is not 160 entries";
    EXPECT_EQ(0x2302u, glyphs[31]) << "byte 0x7f";
    for (int i = 0; i < 128; ++i)
        EXPECT_EQ(cp437_to_unicode[i], glyphs[32 + i]) << "byte 0x" << std::hex << (0x80 + i);
}

TEST(Utf8Encode, LengthBoundaries) {
    const struct { uint32_t cp; std::string want; } cases[] = {
        {0x00, std::string(1, '\0')}, {0x7F, "\x7F"},           {0x80, "\xC2\x80"},
        {0x7FF, "\xDF\xBF"},         {0x800, "\xE0\xA0\x80"}, {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"}, {0x10FFFF, "\xF4\x8F\xBF\xBF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cp);
        std::string out = "x";
        append_utf8(out, c.cp);
        EXPECT_EQ("x" + c.want, out);
    }
}

// Every CP437 byte goes to UTF-8 and back to itself; ASCII passes both ways
// unchanged, and a character the code page lacks becomes "?".
TEST(Cp437, UnicodeToCp437ReversesTheTable) {
    std::string all;
    for (int b = 0; b < 256; ++b) all += char(b);
    const std::string utf8 = cp437_to_utf8(all);
    EXPECT_EQ(all.substr(0, 128), utf8.substr(0, 128));
    for (int b = 0; b < 256; ++b) {
        const uint32_t cp = b < 0x80 ? uint32_t(b) : cp437_to_unicode[b - 0x80];
        EXPECT_EQ(char(b), unicode_to_cp437(cp)) << "byte 0x" << std::hex << b;
    }
    EXPECT_EQ('?', unicode_to_cp437(0x20AC));   // euro sign
    EXPECT_EQ('?', unicode_to_cp437(0x1F600));  // outside the BMP
    EXPECT_EQ("\xE2\x95\x94\xC2\xA0", cp437_to_utf8("\xC9\xFF"));
}


TEST(Utf8Next, DecodesAndPassesBadBytesOneByOne) {
    const struct { std::string in; std::vector<uint32_t> want; } cases[] = {
        {"a\xC3\xA9\xE2\x95\x94", {'a', 0xE9, 0x2554}},
        {"\xF0\x9F\x98\x80", {0x1F600}},
        {"\xED\xA0\xBD", {0xD83D}},              // a lone surrogate, as the engine's strings hold them
        {"\xC3(", {0xFFFD, '('}},                // cut short: the next byte starts afresh
        {"\xE2\x95", {0xFFFD, 0xFFFD}},          // cut off by the end
        {"\x80\xFF", {0xFFFD, 0xFFFD}},          // stray bytes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.in));
        std::vector<uint32_t> got;
        const unsigned char* p = reinterpret_cast<const unsigned char*>(c.in.data());
        const unsigned char* end = p + c.in.size();
        while (p < end) got.push_back(utf8_next(p, end));
        EXPECT_EQ(c.want, got);
    }
}
