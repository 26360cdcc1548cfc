// The file natives as a door sees them: handles, modes, line reading,
// positions, locks and the error code.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "harness.h"
#include "script_checks.h"

namespace {

// The scripts reach the file natives through `n` and compare with eq(label, got, wanted). A test
// that needs its own program writes the library itself and uses __n directly.
struct FileNatives : ScriptChecks {};

}  // namespace

// Each row starts from a fresh ten-byte file, reads it whole and then writes XY where the read
// stopped. With r+ the read ends at position 10, so XY lands behind the digits; with w the file is
// already empty and holds only XY. The mode rw empties the file and still refuses the write. The
// handle is 0 each time because the previous row closed its own.
TEST_F(FileNatives, ModesOnRealFiles) {
    // The codes are Linux errno values: 17 exists, 2 no such file, 21 is a directory, 9 bad
    // descriptor. ferr keeps the last error even after a call that succeeds, so it means something
    // only right after a failure. A missing mode turns into the text "undefined", whose letter e
    // asks for an exclusive open, and that fails on a file that exists.
    expect_checks(R"JS(
function put(name, text) { var h = n.fopen(name, 'w'); n.fwrite(h, text); n.fclose(h); }
// mode, what reading the whole file gives, fwrite('XY'), the file afterwards
var rows = [
    ['r', '0123456789', -1, '0123456789'],
    ['r+', '0123456789', 2, '0123456789XY'],
    ['+', '0123456789', 2, '0123456789XY'],
    ['w', '', 2, 'XY'],
    ['w+', '', 2, 'XY'],
    ['a', '', 2, '0123456789XY'],
    ['a+', '', 2, '0123456789XY'],
    ['wa', '', 2, 'XY'],
    ['rw', '', -1, ''],
];
rows.forEach(function (row) {
    put('m.txt', '0123456789');
    var h = n.fopen('m.txt', row[0]);
    eq(row[0] + ' handle', h, 0);
    eq(row[0] + ' read', n.fread(h), row[1]);
    eq(row[0] + ' write', n.fwrite(h, 'XY'), row[2]);
    n.fclose(h);
    eq(row[0] + ' content', n.readfile('m.txt'), row[3]);
});
eq('exclusive on existing', n.fopen('m.txt', 'e'), -1);
eq('ferr 17', n.ferr(), 17);
eq('mode missing reads as "undefined"', n.fopen('m.txt'), -1);
eq('ferr 17 again', n.ferr(), 17);
var h = n.fopen('new.txt', 'we+');
eq('exclusive create', h, 0);
eq('exclusive create writes', n.fwrite(h, 'abc'), 3);
eq('ferr survives success', n.ferr(), 17);
n.fclose(h);
eq('empty path', n.fopen('', 'r'), -1);
eq('ferr 2', n.ferr(), 2);
n.mkdir('adir');
eq('directory for writing', n.fopen('adir', 'w'), -1);
eq('ferr 21', n.ferr(), 21);
h = n.fopen('m.txt', 'r');
eq('write to read-only', n.fwrite(h, 'x'), -1);
eq('ferr 9', n.ferr(), 9);
eq('write to handle 300', n.fwrite(300, 'x'), -1);
eq('ferr unchanged', n.ferr(), 9);
eq('write of "" to read-only', n.fwrite(h, ''), 0);
n.fclose(h);
)JS");
}

TEST_F(FileNatives, LineReading) {
    // LF ends a line and one CR just before it is dropped, while CRs elsewhere stay, as in the
    // last line, which has no LF. Bytes above 0x7F come back as the characters with the same
    // codes. The offsets are a at 0, LFs at 1 and 2 and b at 3, which is why the script seeks to
    // 3.
    std::string content = "a\n\nb\r\n" + std::string(10000, 'L') + "\nx\xE9\xFFy\r\rz";
    inst.write_file("lines.txt", content);
    expect_checks(R"JS(
var h = n.fopen('lines.txt', 'r'), got = [], l;
while ((l = n.freadln(h)) !== null) got.push(l.length > 100 ? l.length : l);
eq('lines', got, ['a', '', 'b', 10000, 'x\u00e9\u00ffy\r\rz']);
eq('position at the end', n.ftell(h), n.fsize(h));
eq('null again', n.freadln(h), null);
n.fseek(h, 3);
eq('after a seek', n.freadln(h), 'b');
n.fclose(h);
eq('closed handle', n.freadln(h), null);
h = n.fopen('empty.txt', 'w+');
eq('empty file', n.freadln(h), null);
n.fwrite(h, 'a\r');
n.fseek(h, 0);
eq('lone CR at the end', n.freadln(h), 'a');
eq('then null', n.freadln(h), null);
)JS");
}

// The table has 256 slots, 0 to 255, and an open takes the lowest free one. fds() counts the
// door's descriptors through /proc, so comparing counts shows that the refused open did not leak
// one. Error 24 is EMFILE. A handle that is not a number counts as 0, so fread('x') returns the
// content of f.txt, which happens to be x too.
TEST_F(FileNatives, HandleTableLimit) {
    inst.write_file("f.txt", "x");
    expect_checks(R"JS(
function fds() { return n.dir('/proc/self/fd/*').length; }
var before = fds(), i, ok = true;
for (i = 0; i < 256; i++) ok = ok && n.fopen('f.txt', 'r') === i;
eq('256 handles', ok, true);
var open = fds();
eq('257th', n.fopen('f.txt', 'r'), -1);
eq('ferr 24', n.ferr(), 24);
eq('no descriptor left open', fds(), open);
n.fclose(5);
eq('closed slot', n.fread(5), null);
eq('lowest free slot', n.fopen('f.txt', 'r'), 5);
for (i = 0; i < 256; i++) n.fclose(i);
eq('all closed', fds(), before);
eq('handle 0 after closing all', n.fopen('f.txt', 'r'), 0);
eq('a non-number names handle 0', n.fread('x'), 'x');
)JS");
}

// 99 is a valid slot that was never opened, -1 and 256 lie just outside the table, and 1e10 does
// not fit in 32 bits. Each native answers with its own failure value, and ferr stays 0, so a
// script must check the result itself.
TEST_F(FileNatives, InvalidHandles) {
    expect_checks(R"JS(
[99, -1, 256, 1e10].forEach(function (h) {
    eq('fread ' + h, n.fread(h), null);
    eq('freadln ' + h, n.freadln(h), null);
    eq('fwrite ' + h, n.fwrite(h, 'x'), -1);
    eq('ftell ' + h, n.ftell(h), -1);
    eq('fsize ' + h, n.fsize(h), -1);
    eq('ftrunc ' + h, n.ftrunc(h, 0), false);
    eq('flock ' + h, n.flock(h, 0, 0, true), false);
    eq('fclose ' + h, n.fclose(h), undefined);
    eq('fseek ' + h, n.fseek(h, 0), undefined);
    eq('fflush ' + h, n.fflush(h), undefined);
});
eq('ferr untouched', n.ferr(), 0);
)JS");
}

TEST_F(FileNatives, ReadCountsAndPositions) {
    // Each digit equals its own offset, so what a read returns shows where it began.
    inst.write_file("ten.txt", "0123456789");
    // The huge counts must not reserve memory to match: twenty reads of 2147483647 may raise the
    // peak address space by less than 256 MiB. fseek accepts impossible positions, and the
    // transfers after it fail with 22 (EINVAL). ftrunc moves the position back when it lies beyond
    // the new length: 8 becomes 0 on truncating to 0, and 20 stays at length 50. With length -5
    // the call fails, yet the position still becomes -5.
    expect_checks(R"JS(
function peak() { var h = n.fopen('/proc/self/status', 'r'), s = n.fread(h, 65536); n.fclose(h);
                  return +/VmPeak:\s*(\d+)/.exec(s)[1] * 1024; }
var h = n.fopen('ten.txt', 'r+');
eq('count -5', n.fread(h, -5), '');
eq('count 3', n.fread(h, 3), '012');
eq('a string count reads 0', n.fread(h, '3'), '');
eq('rest', n.fread(h), '3456789');
eq('at the end', n.fread(h), '');
eq('at the end with a count', n.fread(h, 5), '');
n.fseek(h, 100);
eq('beyond the end', n.fread(h, 5), '');
n.fseek(h, 0);
var start = peak(), big = true;
for (var i = 0; i < 20; i++) { n.fseek(h, 0); big = big && n.fread(h, 2147483647) === '0123456789'; }
eq('huge count on a small file', big, true);
eq('memory for huge counts', peak() - start < 256 * 1024 * 1024, true);
// Positions that cannot be: every transfer is refused, nothing moves.
[-1, NaN, -Infinity].forEach(function (p) {
    n.fseek(h, p);
    eq('fread at ' + p, n.fread(h, 4), '');
    eq('fread all at ' + p, n.fread(h), '');
    eq('freadln at ' + p, n.freadln(h), null);
    eq('fwrite at ' + p, n.fwrite(h, 'XX'), -1);
    eq('ferr 22 at ' + p, n.ferr(), 22);
});
eq('file untouched', n.readfile('ten.txt'), '0123456789');
// Truncation and the position.
n.fseek(h, 0);
n.fread(h, 8);
eq('truncate to 0', n.ftrunc(h, 0), true);
eq('position pulled back', n.ftell(h), 0);
eq('size 0', n.fsize(h), 0);
n.fwrite(h, '0123456789');
n.fseek(h, 20);
eq('truncate to 50', n.ftrunc(h, 50), true);
eq('position kept', n.ftell(h), 20);
eq('extended', n.fsize(h), 50);
eq('refused length', n.ftrunc(h, -5), false);
eq('still pulls the position back', n.ftell(h), -5);
eq('and refuses the write', n.fwrite(h, 'x'), -1);
eq('size unchanged', n.fsize(h), 50);
n.fseek(h, 9007199254740991);
eq('position beyond any file', n.fwrite(h, 'x'), -1);
eq('size still unchanged', n.fsize(h), 50);
)JS");
}

// The handle learns of other writers only when it writes. It stands at 12 after ab, the shell adds
// three bytes, and even an empty write moves it to the new end, 15. Seeking to 0 does not change
// where the next write goes.
TEST_F(FileNatives, AppendPositions) {
    inst.write_file("log.txt", "0123456789");
    expect_checks(R"JS(
var h = n.fopen('log.txt', 'a');
eq('starts at the end', n.ftell(h), 10);
eq('write', n.fwrite(h, 'ab'), 2);
eq('after the write', n.ftell(h), 12);
n.exec('printf XYZ >> log.txt');
eq('empty write', n.fwrite(h, ''), 0);
eq('moves to the new end', n.ftell(h), 15);
n.fseek(h, 0);
eq('writes still append', n.fwrite(h, 'c'), 1);
eq('content', n.readfile('log.txt'), '0123456789abXYZc');
)JS");
}

TEST_F(FileNatives, AppendsFromTwoNodesStayWhole) {
    // Two doors append to one file at the same time; no line may be lost or torn.
    inst.write_lib(R"JS(
var h = __n.fopen('shared.log', 'a'), tag = __qova_args[0], line = '', i;
while (line.length < 63) line += tag;
line = line.slice(0, 63) + '\n';
for (i = 0; i < 20000; i++) __n.fwrite(h, line);
0
)JS");
    // Both doors are started before either is waited for, so that their writes overlap. The last
    // argument becomes the letter that fills each door's lines.
    RunOptions a, b;
    a.args = {"-N", "door.js", "A"};
    b.args = {"-N", "door.js", "B"};
    a.cwd = b.cwd = inst.dir();
    Process pa, pb;
    pa.start(inst.exe(), a);
    pb.start(inst.exe(), b);
    EXPECT_EQ(0, pa.finish().exit_code);
    EXPECT_EQ(0, pb.finish().exit_code);
    // A whole line is 63 times the same letter. A lost line lowers one of the counts, and a mixed
    // or short one counts as torn.
    std::istringstream in(inst.read_file("shared.log"));
    std::string line;
    int count_a = 0, count_b = 0, torn = 0;
    while (std::getline(in, line)) {
        if (line == std::string(63, 'A')) ++count_a;
        else if (line == std::string(63, 'B')) ++count_b;
        else ++torn;
    }
    EXPECT_EQ(20000, count_a);
    EXPECT_EQ(20000, count_b);
    EXPECT_EQ(0, torn);
}

// Record locks belong to a process and never conflict within it, so the lock has to be held here,
// outside the door.
TEST_F(FileNatives, RecordLockHeldByAnotherProcess) {
    inst.write_file("scores.dat", "0123456789");
    // This test process holds a write lock on bytes 2 to 5.
    int fd = ::open(inst.path("scores.dat").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 2;
    fl.l_len = 4;
    // The kernel drops the lock as soon as this process closes any descriptor of scores.dat, so
    // nothing here may open and close that file until the script below has run.
    ASSERT_EQ(0, fcntl(fd, F_SETLK, &fl));
    // The range 4, 10 covers bytes 4 to 13 and meets the held lock at 4 and 5, while 0, 2 stops
    // just before it. Length 0 means up to the end of the file and beyond. Leaving out the last
    // argument unlocks. The lock is a write lock, which needs a handle open for writing.
    expect_checks(R"JS(
var h = n.fopen('scores.dat', 'r+');
eq('whole file refused', n.flock(h, 0, 0, true), false);
eq('overlapping range refused', n.flock(h, 4, 10, true), false);
eq('range before it granted', n.flock(h, 0, 2, true), true);
eq('range after it granted', n.flock(h, 6, 0, true), true);
eq('unlock', n.flock(h, 0, 2, false), true);
eq('three arguments unlock', n.flock(h, 6, 0), true);
var r = n.fopen('scores.dat', 'r');
eq('read-only handle cannot lock', n.flock(r, 0, 1, true), false);
)JS");
    fl.l_type = F_UNLCK;
    ASSERT_EQ(0, fcntl(fd, F_SETLK, &fl));
    ::close(fd);
    // This is the same whole-file range that was refused first above.
    expect_checks(R"JS(
var h = n.fopen('scores.dat', 'r+');
eq('granted once released', n.flock(h, 0, 0, true), true);
)JS");
}

// One script plays both parts: started with the argument probe it only tries the lock and reports
// through `fails`, which becomes its exit code. The probe must be a process of its own, since a
// second try within the first door would be granted.
TEST_F(FileNatives, DoorLockStopsAnotherDoor) {
    inst.write_file("scores.dat", "0123456789");
    // The door locks, then runs a second door (the same executable) that tries
    // the same lock: refused (exit 1) while held, granted (exit 0) after unlock.
    expect_checks(R"JS(
if (__qova_args[0] === 'probe') {
    fails = n.flock(n.fopen('scores.dat', 'r+'), 0, 0, true) ? 0 : 1;
} else {
    var h = n.fopen('scores.dat', 'r+');
    eq('lock', n.flock(h, 0, 0, true), true);
    eq('second door refused', n.exec('./qova -N door.js probe'), 1);
    eq('unlock', n.flock(h, 0, 0, false), true);
    eq('second door granted', n.exec('./qova -N door.js probe'), 0);
}
)JS");
}

// The first freadln takes in more than its line, so the shell's rewrite stays unseen. "one" and
// its LF fill bytes 0 to 3 in both versions, so offset 4 is "two" in the buffer and "TWO" in the
// file. A seek inside the buffer keeps it and only fflush discards it, so a door that shares a
// file has to call fflush to see fresh lines.
TEST_F(FileNatives, BufferedLinesAndOtherWriters) {
    inst.write_file("msgs.txt", "one\ntwo\n");
    expect_checks(R"JS(
var h = n.fopen('msgs.txt', 'r');
eq('first', n.freadln(h), 'one');
n.exec("printf 'one\\nTWO\\nsix\\n' > msgs.txt");
eq('second from the buffer', n.freadln(h), 'two');
n.fseek(h, 4);
eq('still buffered after a seek inside it', n.freadln(h), 'two');
n.fseek(h, 4);
n.fflush(h);
eq('fflush reads again', n.freadln(h), 'TWO');
eq('third', n.freadln(h), 'six');
eq('end', n.freadln(h), null);
)JS");
}

TEST_F(FileNatives, ScriptFilesAreNotInherited) {
    SocketPair sp;  // stands for a descriptor handed over by the BBS
    RunOptions o;
    o.inherit_fds = {sp.theirs};
    o.args = {"-N", "door.js"};
    // ls runs as a child of the door and lists its own descriptors, so secret.txt would appear
    // there if the handle had been passed on. The BBS's socket has to show up, because programs
    // started by a door may need it. The last check reads from position 2 of "data", which gives
    // ta.
    expect_checks(R"JS(
var h = n.fopen('secret.txt', 'w+');
n.fwrite(h, 'data');
n.fseek(h, 2);
eq('exec', n.exec('ls -l /proc/self/fd/ > fds.txt'), 0);
var fds = n.readfile('fds.txt');
eq('script file not inherited', fds.indexOf('secret.txt'), -1);
eq('inherited socket passed on', fds.indexOf('socket:[') > 0, true);
eq('handle still valid, position kept', n.fread(h), 'ta');
)JS",
                  o);
}
