/*
 * Tests line splitting, byte-order mark decoding and whole-file reading. The first two work on
 * literals; the last writes its files into a fresh temporary directory and removes them
 * afterwards.
 */
#include "util/text_file.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>

TEST(SplitLines, LineEnds) {
    using V = std::vector<std::string>;
    EXPECT_EQ((V{"a", "b", "c", "", "d"}), split_lines("a\r\nb\nc\r\rd"));
    EXPECT_EQ((V{"a"}), split_lines("a\n"));
    EXPECT_EQ((V{"a", ""}), split_lines("a\n\n"));
    EXPECT_EQ((V{}), split_lines(""));
    EXPECT_EQ((V{"x"}), split_lines("x"));
    // CR LF closes the first empty line and the lone CR the second.
    EXPECT_EQ((V{"", ""}), split_lines("\r\n\r"));
}

TEST(DecodeBom, MarksAreRemovedAndTextConverted) {
    const struct {
        std::string in;
        std::string want;
    } cases[] = {
        {"\xEF\xBB\xBFx\xC3\xA9\xE2\x82\xAC", "x\xE9?"},
        {std::string("\xFF\xFEx\0\xE9\0\xAC\x20", 8), "x\xE9?"},
        {std::string("\xFE\xFF\0x\0\xE9\x20\xAC", 8), "x\xE9?"},
        {std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), "?"},  // one character outside the BMP
        {"plain\xE9", "plain\xE9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.in));
        // In the little-endian row the bytes AC 20 form 0x20AC, which is above 0xFF and so becomes
        // "?".
        EXPECT_EQ(c.want, decode_bom(c.in));
    }
}

TEST(ReadFile, BytesAsTheyAreOrNothing) {
    char dir[] = "/tmp/qova_read_file_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    const std::string d = dir;
    // Larger than a first guess of the size would hold, and with a mark
    // read_file must not decode.
    std::string big = "\xEF\xBB\xBF" + std::string(70000, 'x') + std::string("\0\xFF", 2);
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before it is read back.
    std::ofstream(d + "/big", std::ios::binary) << big;
    std::ofstream(d + "/empty", std::ios::binary);
    EXPECT_EQ(big, read_file(d + "/big"));
    EXPECT_EQ("", read_file(d + "/empty"));
    EXPECT_EQ(std::nullopt, read_file(d + "/missing"));
    EXPECT_EQ(std::nullopt, read_file(d));  // a directory
    std::remove((d + "/big").c_str());
    std::remove((d + "/empty").c_str());
    // rmdir removes only an empty directory, so both files must go first.
    rmdir(dir);
}

