// Files several nodes share, with real processes at the same time: appends
// to a data file and to QOVA.LOG lose and tear no line, record updates under
// a lock lose no update, and a log that cannot be written (a full or a
// read-only file system) changes nothing else in a run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>

#include "door_caller.h"
#include "harness.h"

namespace fs = std::filesystem;

namespace {

// Doors start their work together: each waits until the test has started
// them all and made the file "go".
const char kAwaitGo[] = "while (!__n.exists('go')) __n.sleep(1);\n";

// Starts `count` doors in `inst`, the i-th with its node letter and then
// `args`, lets them go at once and waits for all of them.
void run_nodes(const TempInstall& inst, int count, const std::vector<std::string>& args) {
    std::vector<std::unique_ptr<Process>> nodes;
    for (int i = 0; i < count; ++i) {
        RunOptions o;
        o.args = {"-N", "door.js", std::string(1, char('A' + i))};
        o.args.insert(o.args.end(), args.begin(), args.end());
        o.cwd = inst.dir();
        o.timeout_ms = 60000;
        nodes.push_back(std::make_unique<Process>());
        nodes.back()->start(inst.exe(), o);
    }
    inst.write_file("go", "");
    for (auto& p : nodes) {
        RunResult r = p->finish();
        EXPECT_TRUE(r.exited) << "signal " << r.signal;
        EXPECT_EQ(0, r.exit_code) << r.out;
    }
}

// Counts the lines of `text` against the lines expected exactly once each:
// returns how many were missing, repeated or not expected at all (torn).
int bad_lines(const std::string& text, std::map<std::string, int> want) {
    std::istringstream in(text);
    std::string line;
    int bad = 0;
    while (std::getline(in, line)) {
        auto it = want.find(line);
        if (it == want.end() || it->second == 0) ++bad;
        else --it->second;
    }
    for (const auto& [line, left] : want) bad += left;
    return bad;
}

// A mount namespace of this test process's own, so that what it mounts is
// seen only by it and its doors and goes away with it.
bool private_mounts(std::string& why) {
    static int state = 0;  // 1 done, -1 refused
    if (state == 0) {
        state = unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 ? 1 : -1;
        if (state < 0) why = std::strerror(errno);
    }
    return state > 0;
}

// Puts a small tmpfs over the install directory and lays the install out
// again on it: the executable, and whatever the test writes afterwards.
bool mount_small_tmpfs(const TempInstall& inst, std::string& why) {
    if (!private_mounts(why)) return false;
    std::string opts = "size=" + std::to_string(fs::file_size(QOVA_EXE) + (1 << 20));
    if (mount("tmpfs", inst.dir().c_str(), "tmpfs", 0, opts.c_str()) != 0) {
        why = std::strerror(errno);
        return false;
    }
    fs::copy_file(QOVA_EXE, inst.exe());
    fs::permissions(inst.exe(), fs::perms::owner_all);
    return true;
}

// Fills the file system at `dir` until not one more page fits.
void fill_up(const std::string& dir) {
    int fd = ::open((dir + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    std::string chunk(65536, 'f');
    for (size_t n = chunk.size(); n > 0; n /= 16)
        while (::write(fd, chunk.data(), n) > 0) {
        }
    ::close(fd);
}

}  // namespace

TEST(SharedFiles, AppendsFromManyNodesToADataFileAndTheLog) {
    // 10,000 lines in all, each written to the shared file and logged.
    for (int nodes : {2, 8}) {
        SCOPED_TRACE(std::to_string(nodes) + " nodes");
        TempInstall inst;
        inst.write_file("door.js", "// door\n");
        inst.write_lib(kAwaitGo + std::string(R"JS(
var tag = __qova_args[0], count = +__qova_args[1], h = __n.fopen('shared.dat', 'a');
for (var i = 0; i < count; i++) {
    var line = 'node ' + tag + ' line ' + i + ' ';
    while (line.length < 100) line += tag;
    __n.fwrite(h, line + '\n');
    __n.log(line);
}
0
)JS"));
        const int per_node = 10000 / nodes;
        run_nodes(inst, nodes, {std::to_string(per_node)});
        std::map<std::string, int> want;
        for (int n = 0; n < nodes; ++n) {
            const char tag = char('A' + n);
            for (int i = 0; i < per_node; ++i) {
                std::string line = "node " + std::string(1, tag) + " line " + std::to_string(i) + " ";
                line.resize(100, tag);
                want[line] = 1;
            }
        }
        EXPECT_EQ(0, bad_lines(inst.read_file("shared.dat"), want));
        EXPECT_EQ(0, bad_lines(inst.log(), want));  // a torn log line loses its time stamp
    }
}

TEST(SharedFiles, RecordUpdatesUnderALockLoseNothing) {
    // A record of ten digits between a header and a trailer that must survive.
    const std::string header = "SCORES v1 header...\n", trailer = "\n....trailer....\n";
    TempInstall inst;
    inst.write_file("door.js", "// door\n");
    inst.write_file("scores.dat", header + "0000000000" + trailer);
    inst.write_lib(kAwaitGo + std::string(R"JS(
var h = __n.fopen('scores.dat', 'r+'), count = +__qova_args[1], at = 20;
for (var i = 0; i < count; i++) {
    while (!__n.flock(h, at, 10, true)) __n.sleep(1);
    __n.fseek(h, at);
    var t = String(+__n.fread(h, 10) + 1);
    while (t.length < 10) t = '0' + t;
    __n.fseek(h, at);
    __n.fwrite(h, t);
    __n.flock(h, at, 10, false);
}
0
)JS"));
    run_nodes(inst, 2, {"2000"});
    EXPECT_EQ(header + "0000004000" + trailer, inst.read_file("scores.dat"));
}

TEST(SharedFiles, UnwritableLogChangesNothingElse) {
    // The door logs, talks to its caller, writes a data file in its working
    // directory and ends with a run error, which the host logs as well.
    const char kDoor[] =
        "__n.log('first'); __n.cwrite('hello '); var h = __n.fopen('data.txt', 'w'); __n.fwrite(h, 'kept');"
        "__n.fclose(h); __n.log('second'); __n.local('done'); throw 'boom';";
    enum class Log { works, full, read_only };
    struct Outcome {
        RunResult run;
        std::string wire, data, log;
    };
    auto run_with = [&](Log kind, Outcome& out) {
        TempInstall inst, work;
        if (kind != Log::works) {
            std::string why;
            if (!mount_small_tmpfs(inst, why)) GTEST_SKIP() << "cannot mount a tmpfs here: " << why;
        }
        inst.write_lib(kDoor);
        inst.write_file("door.js", "// door\n");
        if (kind == Log::full) fill_up(inst.dir());
        if (kind == Log::read_only) {
            ASSERT_EQ(0, mount(nullptr, inst.dir().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr))
                << std::strerror(errno);
        }
        SocketPair pair;
        work.write_file("DOOR32.SYS", door32_for_socket(pair.theirs));
        RunOptions o;
        o.args = {"-V", inst.path("door.js")};
        o.cwd = work.dir();
        o.inherit_fds = {pair.theirs};
        Process p;
        p.start(inst.exe(), o);
        pair.close_theirs();
        out.run = p.finish();
        out.wire = read_all(pair.mine, 5000);
        out.data = work.read_file("data.txt");
        out.log = inst.log();
        if (kind != Log::works) umount2(inst.dir().c_str(), MNT_DETACH);
    };
    Outcome good;
    run_with(Log::works, good);
    ASSERT_TRUE(good.run.exited);
    EXPECT_EQ(2, good.run.exit_code);
    EXPECT_EQ("hello done\r\nboom\r\n", good.run.out);
    EXPECT_EQ("hello ", good.wire);
    EXPECT_EQ("kept", good.data);
    EXPECT_NE(std::string::npos, good.log.find("first\nsecond\nRuntime error: boom\nExit 2\n")) << good.log;
    for (Log kind : {Log::full, Log::read_only}) {
        SCOPED_TRACE(kind == Log::full ? "full file system" : "read-only file system");
        Outcome bad;
        run_with(kind, bad);
        if (testing::Test::IsSkipped()) return;
        ASSERT_TRUE(bad.run.exited) << "signal " << bad.run.signal;
        EXPECT_EQ(good.run.exit_code, bad.run.exit_code);
        EXPECT_EQ(good.run.out, bad.run.out);
        EXPECT_EQ(good.wire, bad.wire);
        EXPECT_EQ(good.data, bad.data);
        EXPECT_EQ("", bad.log);
    }
}

// ---- the door API's shared files, through the real runtime library ----

namespace {

// Runs door.js in `inst` without a caller; `prefix` goes before the
// executable (to run it as another user).
RunResult run_door(const TempInstall& inst, std::vector<std::string> prefix = {}) {
    RunOptions o;
    std::string exe = inst.exe();
    if (!prefix.empty()) {
        exe = prefix[0];
        o.args.assign(prefix.begin() + 1, prefix.end());
        o.args.push_back(inst.exe());
    }
    o.args.insert(o.args.end(), {"-N", "door.js"});
    o.cwd = inst.dir();
    Process p;
    p.start(exe, o);
    return p.finish();
}

// Exit code 3 when updateFile said false without calling the change, 4 when
// it called it, 5 when it said true.
const char kUpdateDoor[] =
    "var called = false;\n"
    "var ok = updateFile('scores.txt', function (t) { called = true; return t + 'new\\n'; });\n"
    "exit(ok ? 5 : called ? 4 : 3);\n";

}  // namespace

TEST(SharedFiles, UpdateFileLeavesAFileItCannotReadAlone) {
    const std::string records = "one\ntwo\nthree\n";
    {
        SCOPED_TRACE("a directory where the file should be");
        TempInstall inst;
        inst.write_lib(real_library());
        inst.write_file("door.js", kUpdateDoor);
        fs::create_directory(inst.path("scores.txt"));
        EXPECT_EQ(3, run_door(inst).exit_code);
        EXPECT_TRUE(fs::is_directory(inst.path("scores.txt")));
    }
    {
        SCOPED_TRACE("mode 600 of another owner");
        if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "setpriv is not installed";
        TempInstall inst;
        inst.write_lib(real_library());
        inst.write_file("door.js", kUpdateDoor);
        inst.write_file("scores.txt", records);
        fs::permissions(inst.dir(), fs::perms::all);  // the door's user may make its lock file here
        fs::permissions(inst.path("scores.txt"), fs::perms::owner_read | fs::perms::owner_write);
        RunResult r = run_door(inst, {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
        EXPECT_EQ(3, r.exit_code) << r.out;
        EXPECT_EQ(records, inst.read_file("scores.txt"));
        // and a missing file is an empty one
        fs::remove(inst.path("scores.txt"));
        EXPECT_EQ(5, run_door(inst, {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}).exit_code);
        EXPECT_EQ("new\n", inst.read_file("scores.txt"));
    }
}

TEST(SharedFiles, UpdateFileReportsAWriteThatFailed) {
    {
        SCOPED_TRACE("the temporary name is taken");
        TempInstall inst;
        inst.write_lib(real_library());
        inst.write_file("door.js", std::string("native.mkdir('scores.txt.' + user.node + '.tmp');\n") + kUpdateDoor);
        inst.write_file("scores.txt", "old\n");
        EXPECT_EQ(4, run_door(inst).exit_code);
        EXPECT_EQ("old\n", inst.read_file("scores.txt"));
    }
    {
        SCOPED_TRACE("a full file system");
        TempInstall inst;
        std::string why;
        if (!mount_small_tmpfs(inst, why)) GTEST_SKIP() << "cannot mount a tmpfs here: " << why;
        inst.write_lib(real_library());
        inst.write_file("door.js", "var big = 'x'; while (big.length < 4 << 20) big += big;\n"
                                   "exit(updateFile('scores.txt', function (t) { return t + big; }) ? 5 : 4);\n");
        inst.write_file("scores.txt", "old\n");
        inst.write_file("scores.txt.lock", "");
        fill_up(inst.dir());
        EXPECT_EQ(4, run_door(inst).exit_code);
        EXPECT_EQ("old\n", inst.read_file("scores.txt"));
        for (const auto& e : fs::directory_iterator(inst.dir()))
            EXPECT_EQ(std::string::npos, e.path().filename().string().find(".tmp")) << e.path();
        umount2(inst.dir().c_str(), MNT_DETACH);
    }
}

TEST(SharedFiles, AppendsMixedWithUpdatesDeliverEveryLineOnce) {
    // Nodes A and B append 500 lines each while C drains the file with updateFile.
    TempInstall inst;
    inst.write_lib(real_library());
    inst.write_file("door.js", R"JS(
while (!native.exists('go')) sleep(1);
var tag = args[0];
if (tag !== 'C') {
    for (var i = 0; i < 500; i++) appendLine('wall.txt', 'node ' + tag + ' line ' + i);
    writeText(tag + '.done', '');
} else {
    var got = '', last = false;
    while (!last) {
        last = native.exists('A.done') && native.exists('B.done');
        updateFile('wall.txt', function (t) { got += t; return ''; });
    }
    writeText('drained.txt', got);
}
)JS");
    run_nodes(inst, 3, {});
    std::map<std::string, int> want;
    for (const char* tag : {"A", "B"})
        for (int i = 0; i < 500; ++i) want["node " + std::string(tag) + " line " + std::to_string(i)] = 1;
    EXPECT_EQ(0, bad_lines(inst.read_file("drained.txt") + inst.read_file("wall.txt"), want));
}

TEST(SharedFiles, FailedAppendLeavesOnlyWholeLines) {
    // A file size limit makes the long line's write stop part-way, as a full
    // disk does; the next node's line must not be glued to what got through.
    if (!fs::exists("/usr/bin/prlimit")) GTEST_SKIP() << "prlimit is not installed";
    TempInstall inst;
    inst.write_lib(real_library());
    inst.write_file("door.js", "var big = 'x'; while (big.length < 3000) big += big;\n"
                               "var a = appendLine('wall.txt', 'alice\\t' + big);\n"
                               "var b = appendLine('wall.txt', 'carol\\tmy line');\n"
                               "exit(a ? 3 : b ? 5 : 4);\n");
    inst.write_file("wall.txt", "bob\tline\n");
    RunResult r = run_door(inst, {"/bin/sh", "-c", "trap '' XFSZ; exec /usr/bin/prlimit --fsize=1024 \"$@\"", "sh"});
    EXPECT_EQ(5, r.exit_code) << r.out;
    EXPECT_EQ("bob\tline\ncarol\tmy line\n", inst.read_file("wall.txt"));
}

TEST(SharedFiles, NestedUpdateOfTheSameFileIsRefused) {
    TempInstall inst;
    install_real_library(inst);
    inst.write_file("door.js", R"JS(
var r = [];
function attempt(fn) {
    try {
        r.push('ok:' + fn());
    } catch (e) {
        r.push('threw:' + Object.prototype.toString.call(e) + ':' + e.message);
    }
}
attempt(function () {
    return updateJSON('a.json', function (v) {
        v.outer = 1;
        attempt(function () { return updateJSON('./a.json', function (w) { w.inner = 1; }); });
        attempt(function () { return updateJSON('b.json', function (w) { w.other = 1; }); });
    });
});
attempt(function () {
    return updateFile('t.txt', function (t) {
        attempt(function () { return appendLine('t.txt', 'lost'); });
        return t + 'kept\n';
    });
});
attempt(function () { return updateFile('t.txt', function () { throw new Error('boom'); }); });
attempt(function () { return appendLine('t.txt', 'after'); });
writeText('out.txt', r.join('\n'));
)JS");
    RunResult r = run_door(inst);
    EXPECT_EQ(0, r.exit_code) << r.out;
    EXPECT_EQ("threw:[object Error]:updateJSON: ./a.json is already being updated by this door\n"
              "ok:true\n"
              "ok:true\n"
              "threw:[object Error]:appendLine: t.txt is already being updated by this door\n"
              "ok:true\n"
              "threw:[object Error]:boom\n"
              "ok:true",
              inst.read_file("out.txt"));
    EXPECT_EQ("{\n  \"outer\": 1\n}\n", inst.read_file("a.json"));
    EXPECT_EQ("{\n  \"other\": 1\n}\n", inst.read_file("b.json"));
    EXPECT_EQ("kept\nafter\n", inst.read_file("t.txt"));
}

TEST(SharedFiles, JsonFileWithAByteOrderMark) {
    const std::string bom = "\xEF\xBB\xBF";
    TempInstall inst;
    install_real_library(inst);
    inst.write_file("gold.json", bom + "{\"gold\": 5, \"name\": \"\xC3\xA9\"}\r\n");
    inst.write_file("blank.json", bom + "\r\n");
    inst.write_file("door.js", R"JS(
var v = readJSON('gold.json');
var ok = updateJSON('gold.json', function (p) { p.gold += v.gold; });
writeText('out.txt', [v.gold, v.name.length, ok, readJSON('blank.json', 'E')].join(','));
)JS");
    RunResult r = run_door(inst);
    EXPECT_EQ(0, r.exit_code) << r.out;
    EXPECT_EQ("5,2,true,E", inst.read_file("out.txt"));
    EXPECT_EQ(bom + "{\n  \"gold\": 10,\n  \"name\": \"\xC3\xA9\"\n}\n", inst.read_file("gold.json"));
}
