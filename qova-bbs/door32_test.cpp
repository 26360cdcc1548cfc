#include "door32.h"

#include <gtest/gtest.h>

#include "session/dropfile.h"
#include "util/text_file.h"

namespace {

// What the BBS writes must be what the door host reads: the same socket,
// caller, node and limits, through the host's own dropfile reader.
TEST(Door32, HostReadsWhatTheBbsWrites) {
    Door32Caller caller{9, "Jane Caller", 77, 45, 3};
    std::string text = door32_text(caller);
    std::vector<std::string> lines = split_lines(text);
    ASSERT_EQ(11u, lines.size());
    int64_t socket = -1;
    SessionInfo s = parse_dropfile(&lines, false, false, socket);
    EXPECT_EQ("DOOR32.SYS", s.dropfile_kind);
    EXPECT_EQ(2, s.comm_type);
    EXPECT_EQ(9, socket);
    EXPECT_EQ("Jane Caller", s.full_name);
    EXPECT_EQ("Jane Caller", s.alias);
    EXPECT_EQ(77, s.level);
    EXPECT_EQ(45 * 60, s.seconds);
    EXPECT_TRUE(s.ansi);
    EXPECT_EQ(3, s.node);
    EXPECT_EQ("1", s.number);
    EXPECT_EQ("qova-bbs 1.00", s.bbs);
    EXPECT_EQ(24, s.rows);  // the format has no line for the screen size
    // DOS line ends, as BBSes write them.
    EXPECT_EQ("2\r\n9\r\n", text.substr(0, 6));
}

}  // namespace
