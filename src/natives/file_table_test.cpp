/*
 * Checks the script file handle table by calling its functions directly, with no script engine
 * involved. The file tests use real files in a scratch directory, and a shared fixture resets the
 * global table and the last error before each one and closes open slots afterwards. They write a
 * file, open it into a slot, set the slot's position by hand where needed, and compare results,
 * positions and file contents. Parsing of mode texts touches no file, so it runs without the
 * fixture.
 */
#include "natives/file_table.h"

#include "natives/scratch_dir_test.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Files : ScratchDir {
    void SetUp() override {
        // Clearing marks slots free without closing their descriptors, so it relies on the
        // previous test's teardown having closed them.
        file_table_clear();
        last_error = 0;
        ScratchDir::SetUp();
    }
    void TearDown() override {
        // Tests may leave handles open, even a full table; closing them here keeps descriptors
        // from piling up across tests.
        for (FileSlot& s : file_table.slots)
            if (s.in_use) file_close(s);
        ScratchDir::TearDown();
    }
    // The reference points into the global table, so after a close it names whatever file next
    // takes that slot.
    FileSlot& open(const std::string& name, const char* mode) {
        int32_t h = file_open(path(name), mode);
        EXPECT_GE(h, 0) << name << " " << mode << " errno " << last_error;
        return *file_slot(h);
    }
    // All lines that file_read_line gives, then "<end>".
    std::vector<std::string> lines(FileSlot& s) {
        // Owned strings are needed because each view points into the slot's buffer or the shared
        // long-line string, which the next read may overwrite.
        std::vector<std::string> out;
        std::string_view line;
        while (file_read_line(s, line) == LineRead::Line) out.emplace_back(line);
        out.push_back("<end>");
        return out;
    }
};

}  // namespace

TEST(FopenMode, Letters) {
    // With e present, w no longer truncates: "we" expects O_CREAT | O_EXCL, while "rw" is
    // read-only yet still truncates.
    constexpr int kCreate = O_CREAT, kTrunc = O_CREAT | O_TRUNC, kExcl = O_CREAT | O_EXCL;
    const struct {
        const char* mode;
        int access;
        int creation;
        bool append;
    } cases[] = {
        {"", O_RDONLY, 0, false},          {"xyz", O_RDONLY, 0, false},      {"r", O_RDONLY, 0, false},
        {"r+", O_RDWR, 0, false},          {"+", O_RDWR, 0, false},          {"w", O_WRONLY, kTrunc, false},
        {"w+", O_RDWR, kTrunc, false},     {"a", O_WRONLY, kCreate, true},   {"a+", O_RDWR, kCreate, true},
        {"wa", O_WRONLY, kTrunc, true},    {"e", O_RDONLY, kExcl, false},    {"we", O_WRONLY, kExcl, false},
        {"we+", O_RDWR, kExcl, false},     {"ae", O_WRONLY, kExcl, true},    {"rw", O_RDONLY, kTrunc, false},
        {"ra", O_RDONLY, kCreate, true},   {"undefined", O_RDONLY, kExcl, false},
        {"+r", O_RDWR, 0, false},          {"RWA", O_RDONLY, 0, false},      {"wwrr", O_RDONLY, kTrunc, false},
        {"b+w", O_RDWR, kTrunc, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        FopenMode m = parse_fopen_mode(c.mode);
        // O_RDONLY is zero on Linux, so the access mode can only be compared under its mask, not
        // tested as a bit.
        EXPECT_EQ(c.access, m.flags & O_ACCMODE);
        EXPECT_EQ(c.creation, m.flags & (O_CREAT | O_TRUNC | O_EXCL));
        EXPECT_EQ(c.append, m.append);
        EXPECT_EQ(c.append, (m.flags & O_APPEND) != 0);
        EXPECT_NE(0, m.flags & O_CLOEXEC);
    }
}

TEST_F(Files, LineEnds) {
    const struct {
        std::string content;
        std::vector<std::string> want;
    } cases[] = {
        {"a\n\nb\r\n", {"a", "", "b", "<end>"}},
        {"a\n", {"a", "<end>"}},
        {"a\r", {"a", "<end>"}},
        {"", {"<end>"}},
        {"a\r\r\nb", {"a\r", "b", "<end>"}},
        {"x\ry\n\n", {"x\ry", "", "<end>"}},
        {"\r\n", {"", "<end>"}},
        {std::string("n\0l\n", 4), {std::string("n\0l", 3), "<end>"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.content));
        // The explicit length 4 in the last case keeps the NUL byte, which must pass through as
        // ordinary line data.
        write("f", c.content);
        FileSlot& s = open("f", "r");
        EXPECT_EQ(c.want, lines(s));
        file_close(s);
    }
}

TEST_F(Files, LinesAcrossChunks) {
    // Lines longer than the buffer, and line ends at chunk borders. A chunk
    // starts where the line being read starts.
    std::string long_line(10000, 'x');
    std::string edge(size_t(kReadAhead) - 1, 'e');  // its LF is the last byte of its chunk
    std::string crlf(size_t(kReadAhead) - 7, 'c');   // after "short\n": CR ends the chunk, LF starts the next
    std::string content = long_line + "\n" + edge + "\n" + "short\n" + crlf + "\r\n" + long_line;
    write("f", content);
    FileSlot& s = open("f", "r");
    EXPECT_EQ((std::vector<std::string>{long_line, edge, "short", crlf, long_line, "<end>"}), lines(s));
    // The last line has no LF, so the position stops exactly at the file size: 10001 + 4096 + 6 +
    // 4091 + 10000 = 28194.
    EXPECT_EQ(int64_t(content.size()), s.position);
}

TEST_F(Files, BufferedLinesSeeChangesOnlyAfterFlush) {
    write("f", "one\ntwo\n");
    FileSlot& s = open("f", "r");
    std::string_view line;
    ASSERT_EQ(LineRead::Line, file_read_line(s, line));
    // The first read buffered all 8 bytes and left the position at 4, so the next line comes from
    // memory despite this rewrite.
    write("f", "one\nTWO\n");
    ASSERT_EQ(LineRead::Line, file_read_line(s, line));
    EXPECT_EQ("two", line);  // from the buffer
    // Moving back to 4 is not enough, since 4 still lies within the buffered range 0 to 8; only a
    // zero length forces a fresh read.
    s.position = 4;
    s.buffer_length = 0;     // what fflush does
    ASSERT_EQ(LineRead::Line, file_read_line(s, line));
    EXPECT_EQ("TWO", line);
}

TEST_F(Files, NegativePositionRefusesEveryTransfer) {
    write("f", "0123456789");
    FileSlot& s = open("f", "r+");
    s.position = 4;
    char buf[16];
    ASSERT_EQ(2, file_read_at(s, buf, 2));  // moves the descriptor's own offset nowhere
    for (int64_t bad : {int64_t(-1), INT64_MIN}) {
        s.position = bad;
        std::string_view line;
        EXPECT_EQ(0, file_read_room(s, false, 5));
        EXPECT_EQ(0, file_read_at(s, buf, 5));
        EXPECT_EQ(LineRead::End, file_read_line(s, line));
        // Reset on each pass, so the EINVAL of the first bad position cannot satisfy the check for
        // the second.
        last_error = 0;
        EXPECT_EQ(-1, file_write(s, "XY"));
        EXPECT_EQ(EINVAL, last_error);
    }
    EXPECT_EQ("0123456789", read("f"));
}

TEST_F(Files, ReadRoomIsWhatTheFileHolds) {
    write("f", "0123456789");
    FileSlot& s = open("f", "r");
    EXPECT_EQ(10, file_read_room(s, false, 2000000000));
    EXPECT_EQ(3, file_read_room(s, false, 3));
    // Reading to the end ignores the given count and derives it from size minus position, here 10
    // - 0.
    EXPECT_EQ(10, file_read_room(s, true, 0));
    s.position = 7;
    EXPECT_EQ(3, file_read_room(s, false, 2000000000));
    EXPECT_EQ(3, file_read_room(s, true, 0));
    s.position = 50;
    EXPECT_EQ(0, file_read_room(s, false, 2000000000));
    // The derived count is 10 - 50 = -40, and a count of zero or less gives no room.
    EXPECT_EQ(0, file_read_room(s, true, 0));
    s.position = 0;
    EXPECT_EQ(0, file_read_room(s, false, -5));
    // Files that report no size (under /proc) and devices get a bounded room.
    int32_t h = file_open("/proc/self/status", "r");
    ASSERT_GE(h, 0);
    // The reported size is 0, so the room is the smaller of the count and kDeviceReadMax, 1048576
    // bytes.
    EXPECT_EQ(kDeviceReadMax, file_read_room(*file_slot(h), false, 2000000000));
    h = file_open("/dev/zero", "r");
    ASSERT_GE(h, 0);
    EXPECT_EQ(kDeviceReadMax, file_read_room(*file_slot(h), false, 2000000000));
    EXPECT_EQ(100, file_read_room(*file_slot(h), false, 100));
}

TEST_F(Files, TruncateAndPosition) {
    write("f", std::string(200, 'z'));
    FileSlot& s = open("f", "r+");
    s.position = 100;
    EXPECT_TRUE(file_truncate(s, 0));
    EXPECT_EQ(0, s.position);
    EXPECT_EQ(0, file_size(s));
    s.position = 20;
    EXPECT_TRUE(file_truncate(s, 50));  // extends with zero bytes
    EXPECT_EQ(20, s.position);
    EXPECT_EQ(std::string(50, '\0'), read("f"));
    // A refused length still pulls the position back, and then every transfer is refused.
    EXPECT_FALSE(file_truncate(s, -5));
    // The position follows the requested size even when the call fails: -5 is below 20, so it
    // becomes -5.
    EXPECT_EQ(-5, s.position);
    EXPECT_EQ(-1, file_write(s, "x"));
    EXPECT_EQ(50u, read("f").size());
}

TEST_F(Files, AppendGoesToTheEnd) {
    write("f", "0123456789");
    FileSlot& s = open("f", "a");
    EXPECT_EQ(10, s.position);
    write("f", "0123456789ABC");  // someone else appended
    // An empty write in append mode still seeks to the end first, so the position moves from 10 to
    // 13 with nothing written.
    EXPECT_EQ(0, file_write(s, ""));
    EXPECT_EQ(13, s.position);
    // Append mode ignores this position: the two bytes land at 13 and leave it at 15.
    s.position = 2;
    EXPECT_EQ(2, file_write(s, "de"));
    EXPECT_EQ(15, s.position);
    EXPECT_EQ("0123456789ABCde", read("f"));
}

TEST_F(Files, SizeLeavesPositionsAlone) {
    write("f", "abcdef");
    FileSlot& s = open("f", "r");
    // The descriptor's offset is set to 2 and the slot's position to 1, so a mix-up of the two
    // would show. Measuring the size seeks to the end and must then restore the 2.
    ASSERT_EQ(0, ::lseek(s.descriptor, 2, SEEK_SET) - 2);
    s.position = 1;
    EXPECT_EQ(6, file_size(s));
    EXPECT_EQ(2, ::lseek(s.descriptor, 0, SEEK_CUR));
    EXPECT_EQ(1, s.position);
}

TEST_F(Files, TableLimitAndLowestFreeSlot) {
    write("f", "x");
    // Handles equal the loop index because the table starts empty and the lowest free slot wins.
    // The process must be allowed more than 256 open descriptors.
    for (int i = 0; i < kFileSlots; ++i) ASSERT_EQ(i, file_open(path("f"), "r"));
    EXPECT_EQ(-1, file_open(path("f"), "r"));
    EXPECT_EQ(EMFILE, last_error);
    file_close(*file_slot(5));
    EXPECT_EQ(nullptr, file_slot(5));
    EXPECT_EQ(5, file_open(path("f"), "r"));
    EXPECT_EQ(nullptr, file_slot(-1));
    // 256 is one past the last slot, so the range check must refuse it before the array is
    // indexed.
    EXPECT_EQ(nullptr, file_slot(kFileSlots));
}

TEST_F(Files, OpenErrors) {
    ::mkdir(path("d").c_str(), 0755);
    write("f", "x");
    const struct {
        std::string path;
        const char* mode;
        int err;
    } cases[] = {
        {path("missing"), "r", ENOENT}, {"", "r", ENOENT},           {path("f"), "e", EEXIST},
        {path("d"), "w", EISDIR},       {path("f/x"), "r", ENOTDIR}, {path("f"), "undefined", EEXIST},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " " + c.mode);
        // Cleared for each case, because a successful open leaves the old error standing.
        last_error = 0;
        EXPECT_EQ(-1, file_open(c.path, c.mode));
        EXPECT_EQ(c.err, last_error);
    }
}
