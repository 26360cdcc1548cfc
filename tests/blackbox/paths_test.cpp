// The path and directory natives as a door sees them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "harness.h"
#include "script_checks.h"

namespace fs = std::filesystem;

namespace {

struct PathNatives : ScriptChecks {};

}  // namespace

// Both exists and isdir follow links, so a link to a missing target does not exist and a link to a
// directory is one. In contrast, remove takes away the link itself and leaves its target, and it
// refuses directories.
TEST_F(PathNatives, ExistsIsdirRemoveRename) {
    inst.write_file("f.txt", "x");
    inst.write_file("g.txt", "gg");
    fs::create_directory(inst.path("d"));
    fs::create_symlink(inst.path("missing"), inst.path("broken"));
    fs::create_symlink(inst.path("d"), inst.path("dlink"));
    fs::create_symlink(inst.path("f.txt"), inst.path("flink"));
    expect_checks(R"JS(
[['f.txt', true, false], ['d', true, true], ['dlink', true, true], ['broken', false, false],
 ['missing', false, false], ['', false, false], ['/dev/null', true, false], ['f.txt/x', false, false]]
.forEach(function (row) {
    eq('exists ' + row[0], n.exists(row[0]), row[1]);
    eq('isdir ' + row[0], n.isdir(row[0]), row[2]);
});
eq('remove a directory', n.remove('d'), false);
eq('directory stays', n.isdir('d'), true);
eq('remove a link', n.remove('flink'), true);
eq('its target stays', n.exists('f.txt'), true);
eq('rename onto an existing file', n.rename('g.txt', 'f.txt'), true);
eq('replaced', n.readfile('f.txt'), 'gg');
eq('rename a missing file', n.rename('g.txt', 'h.txt'), false);
eq('remove a missing file', n.remove('g.txt'), false);
)JS");
}

// The target may be the source under another name. A hard link can't be told from its path, only
// from the file's identity, and opening such a target for writing with truncation would empty the
// source; hence the content check after each refusal.
TEST_F(PathNatives, Copy) {
    // The length 8 is needed because the text starts with a zero byte; without it the string would
    // be empty.
    inst.write_file("src.bin", std::string("\x00\xFF\xE9 data", 8) + std::string(300000, 'z'));
    fs::create_symlink(inst.path("src.bin"), inst.path("link.bin"));
    fs::create_hard_link(inst.path("src.bin"), inst.path("hard.bin"));
    // The mask can only be read by setting it, so it is put back at once.
    mode_t mask = ::umask(022);
    ::umask(mask);
    // Opening /proc/self/mem works but reading at offset 0 fails, which gives a copy that breaks
    // after both files could be opened.
    expect_checks(R"JS(
var src = n.readfile('src.bin');
eq('copy', n.copy('src.bin', 'out.bin'), true);
eq('same bytes', n.readfile('out.bin') === src, true);
['src.bin', 'link.bin', 'hard.bin'].forEach(function (t) {
    eq('onto itself as ' + t, n.copy('src.bin', t), false);
    eq('source intact after ' + t, n.readfile('src.bin') === src, true);
});
eq('into a missing directory', n.copy('src.bin', 'nodir/out.bin'), false);
eq('a directory', n.copy('lib', 'x.bin'), false);
eq('a missing source', n.copy('nope', 'x.bin'), false);
eq('no target made', n.exists('x.bin'), false);
eq('a read error', n.copy('/proc/self/mem', 'mem.bin'), false);
)JS");
    struct stat st {};
    ASSERT_EQ(0, ::stat(inst.path("out.bin").c_str(), &st));
    // A new file gets mode 0666 less the umask, whatever the source has: a mask of 022 gives 0644.
    EXPECT_EQ(0666u & ~mask, st.st_mode & 0777u);
}

TEST_F(PathNatives, WholeFileLockOfAnotherProcess) {
    // While another process copies into a file (exclusive lock), readers and
    // copies keep off it.
    inst.write_file("busy.dat", "being written");
    inst.write_file("other.dat", "other");
    int fd = ::open(inst.path("busy.dat").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The lock belongs to this open descriptor, so the door's own opens of the file conflict with
    // it until the close below. LOCK_NB makes the test fail instead of hang if the lock can't be
    // had.
    ASSERT_EQ(0, ::flock(fd, LOCK_EX | LOCK_NB));
    expect_checks(R"JS(
eq('readfile', n.readfile('busy.dat'), null);
eq('copy from it', n.copy('busy.dat', 'x.dat'), false);
eq('copy onto it', n.copy('other.dat', 'busy.dat'), false);
)JS");
    ::close(fd);
    // A copy that truncated its target before asking for the lock would leave this file empty.
    // Likewise, a locked source must leave no target behind.
    EXPECT_EQ("being written", inst.read_file("busy.dat"));
    EXPECT_FALSE(inst.exists("x.dat"));
}

TEST_F(PathNatives, SizeAndDate) {
    inst.write_file("logs/a.txt", "12345");
    inst.write_file("five.txt", "abcde");
    fs::create_directory(inst.path("d"));
    // The two entries are the access and the modification time, in seconds and nanoseconds.
    timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, inst.path("five.txt").c_str(), old_times, 0));
    inst.write_file("future.txt", "f");
    // 2^33 is 8589934592, well above the 32-bit limit of 2147483647; cut to 32 bits it would
    // become 0.
    timespec far_times[2] = {{int64_t(1) << 33, 0}, {int64_t(1) << 33, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, inst.path("future.txt").c_str(), far_times, 0));
    const std::string body = R"JS(
eq('psize file', n.psize('five.txt'), 5);
eq('psize pattern', n.psize('logs/*.txt'), 5);
eq('psize missing', n.psize('nope'), -1);
eq('psize no match', n.psize('logs/*.doc'), -1);
eq('psize empty', n.psize(''), -1);
eq('pdate', n.pdate('five.txt'), 1000000000);
eq('pdate beyond 2038', n.pdate('future.txt'), 8589934592);
eq('pdate directory', n.pdate('d'), -1);
eq('pdate missing', n.pdate('nope'), -1);
)JS";
    // Dates are seconds since 1970 in UTC, so the same numbers must come out in zones far ahead of
    // UTC and behind it.
    for (const char* tz : {"TZ=UTC", "TZ=Pacific/Kiritimati", "TZ=America/Los_Angeles"}) {
        SCOPED_TRACE(tz);
        RunOptions o;
        o.env = {tz};
        expect_checks(body, o);
    }
}

// Missing parents are made on the way, and a directory that exists already counts as success. The
// entries are counted after the x//y case, so anything that call leaves behind does not disturb
// the check for the empty path.
TEST_F(PathNatives, Mkdir) {
    inst.write_file("file", "x");
    expect_checks(R"JS(
n.mkdir('a');
eq('a/b/c', n.mkdir('a/b/c'), true);
eq('made', n.isdir('a/b/c'), true);
eq('again', n.mkdir('a/b/c'), true);
eq('parent is a file', n.mkdir('file/sub'), false);
eq('backslashes', n.mkdir('w\\x'), true);
eq('made with slashes', n.isdir('w/x'), true);
eq('doubled slash in a missing level', n.mkdir('x//y'), false);
var before = n.dir('*').length;
eq('empty path', n.mkdir(''), false);
eq('nothing made for it', n.dir('*').length, before);
)JS");
}

TEST_F(PathNatives, Dir) {
    inst.write_file("d/a.txt", "1");
    inst.write_file("d/.hidden", "2");
    inst.write_file("d/README", "3");
    inst.write_file("d/back\\slash.txt", "4");
    fs::create_directory(inst.path("d/sub"));
    fs::create_symlink(inst.path("d/gone"), inst.path("d/broken"));
    RunOptions o;
    // The door runs inside d so that bare patterns such as * list that directory; the script lies
    // one level up and is therefore named by its full path.
    o.cwd = inst.path("d");
    o.args = {"-N", inst.path("door.js")};
    // Results are sorted because directory order is not fixed. Unlike in a shell, * also matches
    // .hidden, and *.* needs a real dot, which leaves out README and sub. A path without a pattern
    // comes back as it was written if it exists, but one ending in . or .. gives nothing.
    expect_checks(R"JS(
var here = n.fullpath('.');
function sorted(a) { return a.slice().sort(); }
eq('pattern', sorted(n.dir(here + '/*')),
   [here + '/.hidden', here + '/README', here + '/a.txt', here + '/back\\slash.txt', here + '/sub']);
eq('bare names', sorted(n.dir('*')), ['.hidden', 'README', 'a.txt', 'back\\slash.txt', 'sub']);
eq('names with a dot', sorted(n.dir('*.*')), ['.hidden', 'a.txt', 'back\\slash.txt']);
eq('a backslash in the pattern', n.dir('*\\*'), ['back\\slash.txt']);
eq('one path', n.dir('/tmp'), ['/tmp']);
eq('one file', n.dir('sub/../a.txt'), ['sub/../a.txt']);
eq('missing directory', n.dir('nodir/*'), []);
eq('dot', n.dir('sub/.'), []);
eq('dot dot', n.dir('sub/..'), []);
eq('broken link', n.dir('broken'), []);
eq('empty', n.dir(''), []);
eq('an array', Array.isArray(n.dir('nope')), true);
)JS",
                  o);
}

TEST_F(PathNatives, Readfile) {
    inst.write_file("empty.txt", "");
    // Six bytes, zero byte included: each must become the character with the same code, and the CR
    // LF pair must stay as it is.
    inst.write_file("high.txt", std::string("a\x00\xE9\xFF\r\n", 6));
    fs::create_directory(inst.path("d"));
    ASSERT_EQ(0, ::truncate(inst.path("empty.txt").c_str(), 0));
    {
        int fd = ::open(inst.path("huge.bin").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        // 2^31 bytes is one more than a signed 32-bit size can hold, so readfile has to refuse the
        // file.
        ASSERT_EQ(0, ::ftruncate(fd, int64_t(1) << 31));  // sparse: takes no space
        ::close(fd);
    }
    expect_checks(R"JS(
eq('empty', n.readfile('empty.txt'), '');
eq('bytes', n.readfile('high.txt'), 'a\u0000\u00e9\u00ff\r\n');
eq('directory', n.readfile('d'), null);
eq('missing', n.readfile('nope'), null);
eq('2 GiB', n.readfile('huge.bin'), null);
)JS");
}

TEST_F(PathNatives, Fullpath) {
    fs::create_directories(inst.path("home/u"));
    const std::string home = inst.path("home/u");
    RunOptions o;
    o.cwd = home;
    // The directory is also passed as an argument, so the script can build its expected results
    // without asking fullpath itself.
    o.args = {"-N", inst.path("door.js"), home};
    // Dots are resolved in the text alone: x does not exist, yet x/.. disappears. A trailing slash
    // is kept, an empty path gives the current directory with a slash, and the long run of .. must
    // outnumber the levels of the temporary directory to show that it stops at the root.
    expect_checks(R"JS(
var home = n.getenv('HOME'), cwd = __qova_args[0];
eq('dots', n.fullpath('x/../y/./z'), cwd + '/y/z');
eq('home', n.fullpath('~/a'), home + '/a');
eq('above the root', n.fullpath('../../../../../../../../..'), '/');
eq('trailing slash', n.fullpath('a/'), cwd + '/a/');
eq('empty', n.fullpath(''), cwd + '/');
eq('backslashes', n.fullpath('a\\b'), cwd + '/a/b');
eq('missing argument', n.fullpath(), cwd + '/undefined');
)JS",
                  o);
}

TEST_F(PathNatives, OutOfMemoryGivesFailureValues) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer needs more address space than the limit allows";
#else
    {
        int fd = ::open(inst.path("big.bin").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        // One byte below 2^31, so the size still fits a signed 32-bit number and the failure has
        // to come from the allocation. Without a line end, freadln would need the whole file as
        // one line.
        ASSERT_EQ(0, ::ftruncate(fd, (int64_t(1) << 31) - 1));  // sparse zeros, no line end
        ::close(fd);
    }
    inst.write_lib(check_lib(R"JS(
eq('readfile', n.readfile('big.bin'), null);
var h = n.fopen('big.bin', 'r');
eq('fread to the end', n.fread(h), '');
eq('position unmoved', n.ftell(h), 0);
eq('freadln', n.freadln(h), null);
eq('position unmoved', n.ftell(h), 0);
eq('small reads still work', n.fread(h, 3), '\u0000\u0000\u0000');
)JS"));
    // 400 MB of address space: the engine starts, the big allocations fail.
    RunOptions o;
    // ulimit counts in KiB and holds for the shell and what it runs. exec puts the door in the
    // shell's place, so the exit state checked below is the door's own.
    o.args = {"-c", "ulimit -v 400000 && exec ./qova -N door.js"};
    o.cwd = inst.dir();
    Process p;
    p.start("/bin/sh", o);
    RunResult r = p.finish();
    // A failed allocation must show up as a return value in the script, not end the process by a
    // signal.
    EXPECT_TRUE(r.exited) << r.out;
    EXPECT_EQ(0, r.exit_code) << inst.log() << r.out;
#endif
}
