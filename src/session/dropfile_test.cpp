/*
 * Checks how the text of a drop file turns into session fields, and how that text is read from
 * disk. Sample line lists are altered, joined into raw text and sent through decoding, splitting
 * and parsing. The result and the socket are then flattened into one string, which a test compares
 * whole or searches for a single field. The tables count lines from 1, while the DOOR.SYS sample
 * is filled by zero-based index. The disk tests work in a temporary directory that goes away with
 * the test.
 */
#include "session/dropfile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "util/text_file.h"

namespace {

using Lines = std::vector<std::string>;

// The last line gets `end` too, so a test that wants text without a final line end has to cut it
// off.
std::string join(const Lines& lines, const char* end = "\r\n") {
    std::string out;
    for (const std::string& l : lines) out += l + end;
    return out;
}

// An 11-line DOOR32.SYS: type 2, socket 7, user "Test User" / "Tester".
Lines door32() {
    return {"2", "7", "38400", "Test BBS 1.0", "7", "Test User", "Tester", "50", "30", "1", "3"};
}

// `lines` with line n set to `value`, padded with empty lines when shorter.
Lines with(Lines lines, size_t n, const std::string& value) {
    // `n` counts from 1; 0 would make n - 1 wrap round. Padding also raises the line count, which
    // alone can change the format detected.
    if (lines.size() < n) lines.resize(n);
    lines[n - 1] = value;
    return lines;
}

Lines head(Lines lines, size_t n) {
    lines.resize(n);
    return lines;
}

// A full 52-line DOOR.SYS with the lines the reader takes filled in.
Lines door_sys() {
    Lines l(52, "X");
    l[0] = "COM0:";
    l[3] = "4";            // node
    l[9] = "Jane Caller";  // full name
    l[14] = "110";         // level
    l[17] = "5400";        // seconds left
    l[19] = "GR";          // graphics
    l[20] = "23";          // page length
    l[25] = "0012";        // record number
    l[35] = "jc";          // alias
    return l;
}

// Everything the reader produced, on one line, so a table row shows it all.
std::string describe(const SessionInfo& s, int64_t socket) {
    // A blank precedes each key, so a search text that ends in a blank also pins down where the
    // value ends.
    return s.dropfile_kind + " type=" + std::to_string(s.comm_type) + " node=" + std::to_string(s.node) +
           " name=" + s.full_name + " alias=" + s.alias + " level=" + std::to_string(s.level) +
           " secs=" + std::to_string(s.seconds) + " ansi=" + (s.ansi ? "1" : "0") +
           " rows=" + std::to_string(s.rows) + " bbs=" + s.bbs + " number=" + s.number +
           " socket=" + std::to_string(socket);
}

std::string parse_text(std::string_view raw, bool force_local = false, bool use_alias = false) {
    Lines lines = split_lines(decode_bom(raw));
    // -1 stands for no socket; the rows expect it for a local call and for a socket line that is
    // no number.
    int64_t socket = -1;
    SessionInfo s = parse_dropfile(&lines, force_local, use_alias, socket);
    return describe(s, socket);
}

std::string parse(const Lines& lines, bool force_local = false, bool use_alias = false) {
    return parse_text(join(lines), force_local, use_alias);
}

const char kDoor32[] =
    "DOOR32.SYS type=2 node=3 name=Test User alias=Tester level=50 secs=1800 ansi=1 rows=24 bbs=Test BBS 1.0 "
    "number=7 socket=7";
const char kDoorSys[] =
    "DOOR.SYS type=0 node=4 name=Jane Caller alias=jc level=110 secs=5400 ansi=1 rows=23 bbs= number=0012 "
    "socket=-1";
const char kDefaults[] =
    "none type=0 node=1 name=Sysop alias=Sysop level=10 secs=3600 ansi=1 rows=24 bbs= number=1 socket=-1";

}  // namespace

TEST(ReadInt, PlainDecimalOnly) {
    const struct {
        const char* in;
        int32_t want;
    } cases[] = {
        {"12", 12},          {"+12", 12},   {"-5", -5},        {"0012", 12},        {" \t7\r ", 7},
        {"", -9},            {"-", -9},     {"+", -9},         {"1.5", -9},         {"0x10", -9},
        {"1e3", -9},         {"1 2", -9},   {"12a", -9},       {"--1", -9},         {"2147483647", 2147483647},
        {"2147483648", -9},  {"-2147483648", INT32_MIN},       {"-2147483649", -9},
        {"99999999999999999999999", -9},  {"000000000000000000000042", 42},        {"-0", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        // -9 is the fallback passed in, and no row expects it as a parsed value. One past either
        // 32-bit limit gives the fallback, not a wrapped or clamped number, while leading zeros do
        // not count as overflow: the long row of zeros still reads as 42.
        EXPECT_EQ(c.want, read_int(c.in, -9));
    }
}

TEST(LineOrEmpty, TrimsControlBytesAndBlanks) {
    // The explicit length keeps the leading NUL, at which a plain C string would end. Three bytes
    // go from the front and 0x1F from the back; the blank between the letters stays.
    Lines l = {std::string("\0\x01 a b\x1F\x20", 7), "\xA0x\xA0"};
    EXPECT_EQ("a b", line_or_empty(l, 1));
    EXPECT_EQ("\xA0x\xA0", line_or_empty(l, 2));  // only bytes up to 0x20 are trimmed
    EXPECT_EQ("", line_or_empty(l, 3));
    EXPECT_EQ("", line_or_empty(l, 0));
}

TEST(ParseDropfile, NoDropfileGivesDefaults) {
    // Name and alias both default to "Sysop", so preferring the alias changes nothing here.
    for (bool alias : {false, true}) {
        int64_t socket = -1;
        SessionInfo s = parse_dropfile(nullptr, false, alias, socket);
        EXPECT_EQ(kDefaults, describe(s, socket));
    }
}

TEST(ParseDropfile, Formats) {
    const char* k32 = kDoor32;
    const struct {
        const char* what;
        Lines lines;
        bool force_local;
        std::string want;
    } cases[] = {
        {"door32", door32(), false, k32},
        {"door32 -L", door32(), true,
         "DOOR32.SYS type=2 node=3 name=Test User alias=Tester level=50 secs=1800 ansi=1 rows=24 bbs=Test BBS 1.0 "
         "number=7 socket=-1"},
        {"door32 local type", with(door32(), 1, "0"), false,
         "DOOR32.SYS type=0 node=3 name=Test User alias=Tester level=50 secs=1800 ansi=1 rows=24 bbs=Test BBS 1.0 "
         "number=7 socket=-1"},
        {"door32 bad socket", with(door32(), 2, "seven"), false,
         "DOOR32.SYS type=2 node=3 name=Test User alias=Tester level=50 secs=1800 ansi=1 rows=24 bbs=Test BBS 1.0 "
         "number=7 socket=-1"},
        {"door32 short, 9 lines", head(door32(), 9), false,
         "DOOR32.SYS type=2 node=1 name=Test User alias=Tester level=50 secs=1800 ansi=1 rows=24 bbs=Test BBS 1.0 "
         "number=7 socket=7"},
        {"door32 padded to 29 lines", with(door32(), 29, ""), false, k32},
        {"30 lines is a DOOR.SYS", with(door32(), 30, ""), false,
         "DOOR.SYS type=0 node=1 name=1 alias=1 level=10 secs=3600 ansi=1 rows=24 bbs= number=1 socket=-1"},
        {"door32 of 8 lines is a DOOR.SYS", {"2", "7", "38400", "4", "5", "Name", "Alias", "50"}, false,
         "DOOR.SYS type=0 node=4 name= alias= level=10 secs=3600 ansi=1 rows=24 bbs= number=1 socket=-1"},
        {"two-digit first line", with(door32(), 1, "12"), false,
         "DOOR.SYS type=0 node=1 name=1 alias=1 level=10 secs=3600 ansi=1 rows=24 bbs= number=1 socket=-1"},
        {"blank-padded type", with(door32(), 1, " 2\t"), false, k32},
        {"door.sys", door_sys(), false, kDoorSys},
        {"door.sys with a digit first line", with(door_sys(), 1, "0"), false, kDoorSys},
        {"door.sys cut to 20 lines with a digit first line",
         Lines{"0", "38400", "8", "4", "Y", "Y", "Y", "Y", "Springfield", "Jane Caller", "555", "555", "pw", "110",
               "10", "01/01/99", "5400", "90", "GR", "23"},
         false,
         "DOOR32.SYS type=0 node=555 name=Y alias=Y level=10 secs=3600 ansi=1 rows=24 bbs=4 number=Y socket=-1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.want, parse(c.lines, c.force_local));
    }
}

// Minutes are multiplied by 60 and held within 32 bits: 35791394 gives 2147483640, while 35791395
// would give 2147483700 and stops at 2147483647. Zero and negative times are kept, not replaced by
// the default. ANSI is compared as text after trimming, so "0" turns it off but "00" does not. The
// caller's number stays text, so "abc" survives.
TEST(ParseDropfile, Door32Values) {
    const struct {
        size_t line;
        const char* value;
        const char* field;  // the part of describe() to look for
    } cases[] = {
        {9, "30", "secs=1800"},
        {9, "letters", "secs=3600"},
        {9, "", "secs=3600"},
        {9, "0", "secs=0"},
        {9, "-2", "secs=-120"},
        {9, "35791394", "secs=2147483640"},
        // More minutes than seconds can count: as good as unlimited.
        {9, "35791395", "secs=2147483647"},
        {9, "2147483647", "secs=2147483647"},
        {9, "-35791395", "secs=-2147483648"},
        {10, "0", "ansi=0"},
        {10, " 0 ", "ansi=0"},
        {10, "00", "ansi=1"},
        {10, "", "ansi=1"},
        {10, "2", "ansi=1"},
        {8, "x", "level=10"},
        {11, "", "node=1"},
        {5, "", "number=1"},
        {5, "abc", "number=abc"},
        {4, "", "bbs= "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.line) + ": " + c.value);
        // One line is changed at a time, so the rest of the sample stays valid and a mismatch
        // points at that line.
        std::string got = parse(with(door32(), c.line, c.value));
        EXPECT_NE(std::string::npos, got.find(c.field)) << got;
    }
}

// Page lengths below 10 or unreadable become 24, 10 to 25 are kept, and larger ones are cut to 25:
// 9 gives 24, 26 gives 25. Only "NG", in either case and after trimming, turns ANSI off; an empty
// line leaves it on. A negative time is kept, so -1 does not become the default.
TEST(ParseDropfile, DoorSysValues) {
    const struct {
        size_t line;
        const char* value;
        const char* field;
    } cases[] = {
        {21, "9", "rows=24"},   {21, "10", "rows=10"},    {21, "25", "rows=25"}, {21, "26", "rows=25"},
        {21, "5", "rows=24"},   {21, "60", "rows=25"},    {21, "-3", "rows=24"}, {21, "lots", "rows=24"},
        {20, "ng", "ansi=0"},   {20, "NG", "ansi=0"},     {20, " nG ", "ansi=0"}, {20, "7E", "ansi=1"},
        {20, "NGX", "ansi=1"},  {20, "", "ansi=1"},       {18, "x", "secs=3600"}, {18, "-1", "secs=-1"},
        {4, "", "node=1"},      {15, "", "level=10"},     {26, "", "number=1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.line) + ": " + c.value);
        std::string got = parse(with(door_sys(), c.line, c.value));
        EXPECT_NE(std::string::npos, got.find(c.field)) << got;
    }
}

// The two formats fill gaps in opposite directions. In DOOR.SYS an empty alias takes the full
// name; in DOOR32.SYS an empty name takes the alias, and an empty alias stays empty. Preferring
// the alias replaces the name only when there is an alias, so a caller with a name never loses it.
TEST(ParseDropfile, NameRules) {
    const struct {
        const char* what;
        Lines lines;
        bool use_alias;
        const char* want;  // "name=... alias=..."
    } cases[] = {
        {"door.sys empty alias", with(door_sys(), 36, ""), false, "name=Jane Caller alias=Jane Caller "},
        {"door.sys -A", door_sys(), true, "name=jc alias=jc "},
        {"door.sys -A, empty alias", with(door_sys(), 36, ""), true, "name=Jane Caller alias=Jane Caller "},
        {"door.sys no name, no alias", with(with(door_sys(), 10, ""), 36, ""), false, "name= alias= "},
        {"door32 empty name", with(door32(), 6, ""), false, "name=Tester alias=Tester "},
        {"door32 both empty", with(with(door32(), 6, ""), 7, ""), false, "name= alias= "},
        {"door32 -A", door32(), true, "name=Tester alias=Tester "},
        {"door32 -A, empty alias", with(door32(), 7, ""), true, "name=Test User alias= "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string got = parse(c.lines, false, c.use_alias);
        EXPECT_NE(std::string::npos, got.find(c.want)) << got;
    }
}

TEST(ParseDropfile, LineEndsAndBlanksDoNotMatter) {
    for (const Lines& lines : {door32(), door_sys()}) {
        std::string clean = parse_text(join(lines, "\n"));
        for (const char* end : {"\r\n", "\r", "\n"}) {
            // Printed in escaped form, since a bare CR or LF would be unreadable in the failure
            // message.
            SCOPED_TRACE(testing::PrintToString(std::string(end)));
            EXPECT_EQ(clean, parse_text(join(lines, end)));
            Lines padded;
            // The length of 4 keeps the NUL at the end of the padding, so trimming has to remove
            // control bytes as well as blanks and tabs.
            for (const std::string& l : lines) padded.push_back(" \t" + l + std::string("  \t\0", 4));
            EXPECT_EQ(clean, parse_text(join(padded, end)));
        }
        // No line end after the last line, or blank lines after it (within the 29).
        std::string text = join(lines, "\r\n");
        // Cuts exactly the two bytes of the final CRLF.
        EXPECT_EQ(clean, parse_text(text.substr(0, text.size() - 2)));
    }
    EXPECT_EQ(kDoor32, parse_text(join(door32()) + "\r\n\r\n"));
}

TEST(ParseDropfile, ByteOrderMark) {
    Lines l = with(door32(), 6, "Zo\xC3\xAB \xE2\x98\x83");  // UTF-8 e-diaeresis and a snowman
    // 0xC3 0xAB is U+00EB, which fits one byte and becomes 0xEB; the snowman, U+2603, does not fit
    // and becomes "?".
    EXPECT_NE(std::string::npos, parse_text("\xEF\xBB\xBF" + join(l)).find("name=Zo\xEB ? "));
    std::string utf16;
    // The sample is plain ASCII, so a zero byte after each character makes it little-endian
    // UTF-16, matching the FF FE mark put in front below.
    for (char c : join(door32())) utf16 += std::string(1, c) + '\0';
    EXPECT_EQ(kDoor32, parse_text("\xFF\xFE" + utf16));
}

namespace {

struct TempDir {
    std::string dir;
    TempDir() {
        // Must be a writable array: mkdtemp replaces the X characters in place.
        char tmpl[] = "/tmp/qova-dropfile-XXXXXX";
        dir = mkdtemp(tmpl);
    }
    ~TempDir() { std::filesystem::remove_all(dir); }
    std::string write(const std::string& name, const std::string& content) const {
        std::string p = dir + "/" + name;
        // The temporary stream is destroyed at the end of this statement, so the content is
        // flushed and closed before the path is returned.
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
};

}  // namespace

TEST(ReadTextLines, ReadsRegularFilesOnly) {
    TempDir t;
    Lines lines;
    ASSERT_TRUE(read_text_lines(t.write("d", "a\r\nb\n"), lines));
    // The final LF does not start a third, empty line. The extra parentheses keep the macro from
    // splitting the list at its comma.
    EXPECT_EQ((Lines{"a", "b"}), lines);
    // An empty file is a success, and it must also clear the two lines left from the call before.
    ASSERT_TRUE(read_text_lines(t.write("e", ""), lines));
    EXPECT_TRUE(lines.empty());
    EXPECT_FALSE(read_text_lines(t.dir, lines));
    EXPECT_FALSE(read_text_lines(t.dir + "/missing", lines));
    // A device can be opened and read like a file, so this row needs a check of the file type, not
    // just a successful open.
    EXPECT_FALSE(read_text_lines("/dev/null", lines));
}

TEST(ReadTextLines, ReadsOnlyTheHead) {
    // A DOOR32.SYS followed by a gigabyte of (sparse) padding and a tail line.
    TempDir t;
    std::string path = t.write("big", join(door32()));
    {
        int fd = open(path.c_str(), O_WRONLY | O_APPEND);
        ASSERT_GE(fd, 0);
        // Growing the file this way leaves a hole that reads as zero bytes and takes almost no
        // disk space.
        ASSERT_EQ(0, ftruncate(fd, off_t(1) << 30));
        ASSERT_EQ(5, write(fd, "tail\n", 5));
        close(fd);
    }
    Lines lines;
    ASSERT_TRUE(read_text_lines(path, lines));
    // The zero bytes hold no line end, so everything between the sample and the read limit forms
    // one twelfth line. Reading further would make that line longer than the size expected below.
    ASSERT_EQ(12u, lines.size());  // the eleven lines and the padding up to the limit
    EXPECT_EQ(kDropfileReadLimit - join(door32()).size(), lines.back().size());
    int64_t socket = -1;
    // Twelve lines are still within the DOOR32.SYS range, so the padding does not change the
    // format.
    SessionInfo s = parse_dropfile(&lines, false, false, socket);
    EXPECT_EQ(kDoor32, describe(s, socket));
}
