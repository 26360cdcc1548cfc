#include "util/text_file.h"

#include <gtest/gtest.h>

TEST(SplitLines, LineEnds) {
    using V = std::vector<std::string>;
    EXPECT_EQ((V{"a", "b", "c", "", "d"}), split_lines("a\r\nb\nc\r\rd"));
    EXPECT_EQ((V{"a"}), split_lines("a\n"));
    EXPECT_EQ((V{"a", ""}), split_lines("a\n\n"));
    EXPECT_EQ((V{}), split_lines(""));
    EXPECT_EQ((V{"x"}), split_lines("x"));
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
        EXPECT_EQ(c.want, decode_bom(c.in));
    }
}
