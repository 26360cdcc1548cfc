#include "door32_rewrite.h"

#include <gtest/gtest.h>

#include "session/dropfile.h"

namespace {

// Lines 3-11 of a DOOR32.SYS as a BBS writes them, each followed by `end`.
std::string rest(const std::string& end = "\r\n") {
    std::string out;
    for (const char* l : {"38400", "Some BBS", "3", "Ann Smith", "ann", "20", "45", "1", "2"}) out += l + end;
    return out;
}

std::string utf16(const std::string& text, bool little_endian) {
    std::string out;
    // Only right for ASCII text, since the other byte of each unit is zero. The braces build a
    // two-byte string, so the NUL is kept.
    for (char c : text) out += little_endian ? std::string{c, '\0'} : std::string{'\0', c};
    return out;
}

// Lines 1 and 2 change, character for character; every other byte stays.
TEST(RewriteDoor32, OnlyTheFirstTwoValuesChange) {
    const std::string crcrlf_late = "0\r\n-1\r\n" + rest() + "x\r\r\ny\r\n";
    const struct {
        const char* what;
        std::string in, want;
    } cases[] = {
        {"CR LF", "0\r\n-1\r\n" + rest(), "2\r\n7\r\n" + rest()},
        {"CR, no end at the end", "1\r0\r" + rest("\r") + "x", "2\r7\r" + rest("\r") + "x"},
        {"CR then LF", "0\r-1\n" + rest("\n"), "2\r7\n" + rest("\n")},
        {"blanks and NULs around the values", std::string(" 0\t\r\n\0-1 \r\n", 11) + rest(), "2\r\n7\r\n" + rest()},
        {"UTF-8 mark", "\xEF\xBB\xBF" "0\n-1\n" + rest("\n"), "\xEF\xBB\xBF" "2\n7\n" + rest("\n")},
        {"UTF-16LE, odd last byte", "\xFF\xFE" + utf16("0\r\n-1\r\n" + rest(), true) + "!",
         "\xFF\xFE" + utf16("2\r\n7\r\n" + rest(), true) + "!"},
        {"UTF-16BE", "\xFE\xFF" + utf16("0\n-1\n" + rest("\n"), false),
         "\xFE\xFF" + utf16("2\n7\n" + rest("\n"), false)},
        {"CR CR LF after line 11", crcrlf_late, "2\r\n7" + crcrlf_late.substr(5)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Door32Rewrite r = rewrite_door32(c.in, 7);
        EXPECT_EQ("", r.problem);
        EXPECT_EQ(c.want, r.data);
    }
}

// Whatever qova would not read as a DOOR32.SYS with its values in their
// places, and a rewrite qova would read otherwise than meant, is refused.
TEST(RewriteDoor32, RefusesWhatQovaWouldMisread) {
    std::string at_limit = "0\r\n-1\r\n" + rest();
    // Fills the file to exactly the limit: one more byte is too long to read, while descriptor
    // 1234 in place of "-1" adds two bytes and fails only after the rewrite.
    at_limit += std::string(kDropfileReadLimit - at_limit.size(), 'x');
    const struct {
        const char* what;
        std::string in;
        int descriptor;
        // May be just a part of the message, as the check searches for it.
        std::string problem;
    } cases[] = {
        {"beyond what qova reads", at_limit + "x", 7, "larger than the 64 KiB qova reads, so not a DOOR32.SYS"},
        {"growing beyond it", at_limit, 1234, "would grow beyond the 64 KiB qova reads"},
        {"CR CR LF after line 10", "0\r\n-1\r\n38400\r\nSome BBS\r\n3\r\nAnn Smith\r\nann\r\n20\r\n45\r\n1\r\r\n2\r\n",
         7, "line 10 ends in CR CR LF, which qova reads as two line ends: every line after it would move down one"},
        {"CR CR LF in UTF-16", "\xFF\xFE" + utf16("0\r\n-1\r\r\n" + rest(), true), 7, "line 2 ends in CR CR LF"},
        {"a line 1 qova reads as a DOOR.SYS's", "\"C:\\\x01" + std::string(40, 'y') + "\r\n-1\r\n" + rest(), 7,
         "not a DOOR32.SYS: line 1 is \"\\\"C:\\\\\\x01" + std::string(35, 'y') +
             "...\" where a DOOR32.SYS has its one-digit communication type (qova would read it as a DOOR.SYS)"},
        {"a one-digit first line of a DOOR.SYS", "0\r\n" + std::string(29, '\n'), 7,
         "not a DOOR32.SYS: 30 lines where a DOOR32.SYS has 9 to 29 (qova would read it as a DOOR.SYS)"},
        {"a level that is no number", "0\n-1\n38400\nBBS\n3\nAnn\nann\n+\n45\n", 7,
         "line 8, the security level, is \"+\" and not a number"},
        // The byte pair C0 8A is an LF to qova's decoder, which a rewrite
        // would drop with the rest of line 1.
        {"an LF spelt in two UTF-8 bytes", "\xEF\xBB\xBF" "0\xC0\x8A-1\r\n" + rest() + "x\r\n", 7,
         "cannot be rewritten without changing its other lines"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Door32Rewrite r = rewrite_door32(c.in, c.descriptor);
        EXPECT_NE(std::string::npos, r.problem.find(c.problem)) << r.problem;
        EXPECT_EQ("", r.data);
    }
}

}  // namespace
