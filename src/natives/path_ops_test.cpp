/*
 * Runs the path functions against real files and checks results, refusals and what is left on
 * disk. Pattern matching needs no disk and is checked from a table, while the other tests share a
 * fixture that gives each its own scratch directory, so they may run in any order. Within one test
 * the order counts: later checks use the files and directories that earlier ones made.
 */
#include "natives/path_ops.h"

#include "natives/scratch_dir_test.h"
#include "util/fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

TEST(NameMatches, Patterns) {
    // A backslash is an ordinary byte here, not an escape, so "x\*" needs a real backslash in the
    // name. The \xE9 row holds bytes that are not valid UTF-8, since names are compared byte by
    // byte.
    const struct {
        const char* pattern;
        const char* name;
        bool want;
    } cases[] = {
        {"*", "", true},          {"*", ".hidden", true},     {"*.*", "a.txt", true},
        {"*.*", "README", false}, {"?", "a", true},           {"?", "", false},
        {"?", "ab", false},       {"a*b", "ab", true},        {"a*b", "axxb", true},
        {"a*b", "axxbc", false},  {"*b*b", "abxbyb", true},   {"a?c", "abc", true},
        {"A*", "abc", false},     {"abc", "abc", true},       {"abc", "abcd", false},
        {"", "", true},           {"", "a", false},           {"**a", "a", true},
        {"*a*", "bbb", false},    {"x\\*", "x\\yz", true},    {"*.txt", "a.txt.bak", false},
        {"\xE9*", "\xE9t\xE9", true},
    };
    // For "*b*b" against "abxbyb" the second * first takes "x" and the b at index 3 ends the
    // pattern too early. The match then backs up until that * covers "xby" and the last b fits.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.name);
        EXPECT_EQ(c.want, name_matches(c.pattern, c.name));
    }
    // No exponential backtracking on hostile patterns.
    EXPECT_FALSE(name_matches(std::string(200, '*') + std::string(50, 'a') + "b", std::string(5000, 'a')));
}

namespace {

struct Paths : ScratchDir {
    std::vector<std::string> list(const std::string& pattern) const {
        std::vector<std::string> out;
        dir_list(pattern, out);
        // Directory order is up to the file system, so sorting is what makes the exact comparisons
        // repeatable.
        std::sort(out.begin(), out.end());
        return out;
    }
};

}  // namespace

TEST_F(Paths, MakeDirs) {
    write("file", "x");
    EXPECT_FALSE(make_dirs(""));
    EXPECT_TRUE(make_dirs(path("a/b/c")));
    EXPECT_TRUE(path_is_dir(path("a/b/c")));
    EXPECT_TRUE(make_dirs(path("a/b/c")));
    EXPECT_TRUE(make_dirs(path("a/b/c/")));
    // A plain file counts as a missing level, so the upward walk passes it and the mkdir on its
    // name then fails.
    EXPECT_FALSE(make_dirs(path("file/sub")));
    EXPECT_TRUE(make_dirs(path("w\\x")));
    EXPECT_TRUE(path_is_dir(path("w/x")));
    // The walk drops one slash per level, so at "x//" the parent equals the path itself. That ends
    // it before anything is created.
    EXPECT_FALSE(make_dirs(path("x//y")));
    // "/" becomes empty once its slash is dropped, which ends the walk with no level to create.
    EXPECT_TRUE(make_dirs("/"));
}

TEST_F(Paths, DirList) {
    write("a.txt", "1");
    write(".hidden", "22");
    write("README", "333");
    write("back\\slash.txt", "4");
    fs::create_directory(path("sub"));
    // Status is read through links, so this dangling link must be absent from every listing below.
    fs::create_symlink(path("gone"), path("broken"));
    using V = std::vector<std::string>;
    const std::string d = dir + "/";
    EXPECT_EQ((V{d + ".hidden", d + "README", d + "a.txt", d + "back\\slash.txt", d + "sub"}), list(d + "*"));
    // "." and ".." match this pattern too; they are missing because the listing drops them after
    // the match.
    EXPECT_EQ((V{d + ".hidden", d + "a.txt", d + "back\\slash.txt"}), list(d + "*.*"));
    // With a wildcard only "/" separates segments, so the backslash stays part of the name to
    // match.
    EXPECT_EQ((V{d + "back\\slash.txt"}), list(d + "*\\*"));
    EXPECT_EQ((V{d + "a.txt"}), list(d + "?.txt"));
    // Without a wildcard a directory yields its own path, not its entries.
    EXPECT_EQ((V{dir}), list(dir));
    EXPECT_EQ((V{d + "a.txt"}), list(d + "a.txt"));
    EXPECT_EQ((V{}), list(d + "missing"));
    EXPECT_EQ((V{}), list(d + "broken"));
    EXPECT_EQ((V{}), list(d + "nodir/*"));
    EXPECT_EQ((V{}), list(d + "sub/."));
    EXPECT_EQ((V{}), list(d + "sub/.."));
    EXPECT_EQ((V{}), list(""));
}

TEST_F(Paths, SizeAndTime) {
    write("a.txt", "12345");
    EXPECT_EQ(5, path_size(path("a.txt")));
    // Just one name fits the pattern, so taking the first match does not depend on directory
    // order.
    EXPECT_EQ(5, path_size(path("?.txt")));
    EXPECT_EQ(-1, path_size(path("*.none")));
    EXPECT_EQ(-1, path_size(""));
    EXPECT_EQ(-1, path_mtime(dir));
    EXPECT_EQ(-1, path_mtime(path("missing")));
    const int64_t far = int64_t(1) << 33;  // beyond 2038
    timespec times[2] = {{far, 0}, {far, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, path("a.txt").c_str(), times, 0));
    EXPECT_EQ(far, path_mtime(path("a.txt")));
}

TEST_F(Paths, Copy) {
    write("src", std::string(300000, 's'));  // more than two chunks
    ASSERT_TRUE(copy_file(path("src"), path("dst")));
    EXPECT_EQ(read("src"), read("dst"));
    // Without the truncation the last 100000 bytes of 'd' would survive behind the copied 300000.
    write("dst", std::string(400000, 'd'));  // a longer target is cut to the source
    ASSERT_TRUE(copy_file(path("src"), path("dst")));
    EXPECT_EQ(read("src"), read("dst"));

    // Onto itself by any name: refused, source intact.
    fs::create_symlink(path("src"), path("link"));
    // A hard link has another name but the same device and inode, so comparing paths could not
    // detect it.
    fs::create_hard_link(path("src"), path("hard"));
    for (const char* name : {"src", "link", "hard"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(copy_file(path("src"), path(name)));
        EXPECT_EQ(std::string(300000, 's'), read("src"));
    }
    EXPECT_FALSE(copy_file(path("src"), path("nodir/dst")));
    EXPECT_FALSE(copy_file(dir, path("x")));
    EXPECT_FALSE(copy_file(path("missing"), path("x")));
    // Both bad sources are refused before the target is opened, so it is never created.
    EXPECT_FALSE(fs::exists(path("x")));
    // A read error is a failure, not a short file.
    EXPECT_FALSE(copy_file("/proc/self/mem", path("mem")));
}

TEST_F(Paths, WholeRead) {
    write("f", "abc");
    int64_t size = -1;
    int fd = open_for_whole_read(path("f"), size);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(3, size);
    char buf[4];
    EXPECT_TRUE(read_exactly(fd, buf, 3));
    // Reading starts at offset 0 on each call, whatever was read before, so this one gets three
    // bytes and then meets the end.
    EXPECT_FALSE(read_exactly(fd, buf, 4));
    close_once(fd);
    EXPECT_EQ(-1, open_for_whole_read(dir, size));
    EXPECT_EQ(-1, open_for_whole_read(path("missing"), size));
    // 2 GiB and more is refused before anything is allocated.
    ASSERT_EQ(0, truncate(path("f").c_str(), int64_t(1) << 31));
    EXPECT_EQ(-1, open_for_whole_read(path("f"), size));
    // One byte under the limit is the largest size accepted; truncate extends the file without
    // writing data.
    ASSERT_EQ(0, truncate(path("f").c_str(), (int64_t(1) << 31) - 1));
    fd = open_for_whole_read(path("f"), size);
    EXPECT_GE(fd, 0);
    EXPECT_EQ((int64_t(1) << 31) - 1, size);
    close_once(fd);
}
