// The dropfile and the session info document as a BBS and a door script see
// them: which file is read, what reaches __qova_info, and refused dropfiles.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "harness.h"

namespace {

// Logs the document exactly as the runtime library receives it.
const char kLogInfo[] = "__n.log(__qova_info); 0";

std::string door_sys(const std::string& name, const std::string& alias) {
    std::vector<std::string> l(52, "Y");
    l[0] = "COM0:";
    l[3] = "2";
    l[9] = name;
    l[14] = "30";
    l[17] = "900";
    l[19] = "ng";
    l[20] = "40";
    l[25] = "0012";
    l[35] = alias;
    std::string out;
    for (const std::string& s : l) out += s + "\r\n";
    return out;
}

struct Doc {
    std::string dropfile = "none";
    std::string path;
    std::string node = "1";
    std::string names = "\"full_name\":\"Sysop\",\"alias\":\"Sysop\"";
    std::string middle = "\"number\":1,\"level\":10,\"seconds\":3600,\"ansi\":true,\"rows\":24,\"bbs\":\"\"";
    std::string loglevel = "4";
    bool local = true;

    std::string text(const TempInstall& inst) const {
        return "{\"dropfile\":\"" + dropfile + "\",\"dropfile_path\":\"" + path + "\",\"node\":" + node + "," +
               names + "," + middle + ",\"version\":\"1.00\",\"os\":\"Linux\",\"pathsep\":\"/\",\"lib\":\"" +
               inst.dir() + "/lib/\",\"exedir\":\"" + inst.dir() + "/\",\"loglevel\":" + loglevel +
               ",\"local\":" + (local ? "true" : "false") + "}";
    }
};

struct Session : testing::Test {
    TempInstall inst;
    void SetUp() override {
        inst.write_file("door.js", "// door\n");
        inst.write_lib(kLogInfo);
    }
    // The document the run handed over, from its log line.
    std::string info(const RunResult& r) {
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(0, r.exit_code) << r.out;
        std::string log = inst.log();
        size_t start = log.find('{');
        if (start == std::string::npos) return log;
        return log.substr(start, log.find('\n', start) - start);
    }
};

std::string start_line(const TempInstall& inst, const std::string& dropfile, int64_t socket) {
    return "Start " + inst.path("door.js") + "  dropfile=" + dropfile + "  socket=" + std::to_string(socket) + "\n";
}

}  // namespace

TEST_F(Session, NoDropfileGivesDefaults) {
    Doc want;
    want.path = inst.dir() + "/";
    EXPECT_EQ(want.text(inst), info(inst.run({"door.js"})));
}

TEST_F(Session, TelnetDoor32Found) {
    SocketPair sp;
    inst.write_file("DOOR32.SYS", door32_for_socket(sp.theirs));
    Doc want;
    want.dropfile = "DOOR32.SYS";
    want.path = inst.path("DOOR32.SYS");
    want.node = "3";
    want.names = "\"full_name\":\"Test User\",\"alias\":\"Tester\"";
    want.middle = "\"number\":7,\"level\":50,\"seconds\":1800,\"ansi\":true,\"rows\":24,\"bbs\":\"Test BBS 1.0\"";
    want.loglevel = "7";

    RunOptions o;
    o.inherit_fds = {sp.theirs};
    for (bool force_local : {false, true}) {
        SCOPED_TRACE(force_local);
        std::remove(inst.path("QOVA.LOG").c_str());
        o.args = force_local ? std::vector<std::string>{"-V", "-L", "door.js"}
                             : std::vector<std::string>{"-V", "door.js"};
        want.local = force_local;
        RunResult r = inst.run(o);
        int64_t socket = force_local ? -1 : sp.theirs;
        EXPECT_EQ(0u, inst.log().find(start_line(inst, "DOOR32.SYS", socket))) << inst.log();
        EXPECT_EQ(want.text(inst), info(r));
    }
}

TEST_F(Session, DoorSysWithEscapedNamesParsesAsJson) {
    // A quote, a backslash and CP437 0x8E in the names; a backslash in the
    // working directory, where the search finds the file.
    inst.write_file("node\\1/DOOR.SYS", door_sys("Ann \"Q\" B\\C", "\x8E" "nn"));
    Doc want;
    want.dropfile = "DOOR.SYS";
    want.path = inst.dir() + "/node\\\\1/DOOR.SYS";
    want.node = "2";
    want.names = "\"full_name\":\"Ann \\\"Q\\\" B\\\\C\",\"alias\":\"\\u008Enn\"";
    want.middle = "\"number\":12,\"level\":30,\"seconds\":900,\"ansi\":false,\"rows\":25,\"bbs\":\"\"";
    RunOptions o;
    o.cwd = inst.path("node\\1");  // backslashes in a -D path would be read as "/"
    o.args = {inst.path("door.js")};
    std::string doc = info(inst.run(o));
    EXPECT_EQ(want.text(inst), doc);

    // Any JSON parser reads it back: members in order, 0x8E as U+008E.
    inst.write_file("doc.json", doc);
    std::string cmd = "python3 -c '"
                      "import json, sys\n"
                      "raw = open(sys.argv[1], \"rb\").read()\n"
                      "assert all(b < 128 for b in raw)\n"
                      "d = json.loads(raw)\n"
                      "out = \",\".join(d) + \"|\" + d[\"full_name\"] + \"|\" + d[\"alias\"]\n"
                      "sys.stdout.buffer.write(out.encode(\"latin-1\"))' " +
                      inst.path("doc.json");
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(nullptr, p);
    std::string got;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) got.append(buf, n);
    EXPECT_EQ(0, pclose(p));
    EXPECT_EQ(
        "dropfile,dropfile_path,node,full_name,alias,number,level,seconds,ansi,rows,bbs,version,os,pathsep,lib,"
        "exedir,loglevel,local|Ann \"Q\" B\\C|\x8E" "nn",
        got);
}

TEST_F(Session, ScriptsParseTheDocument) {
    inst.write_file("DOOR.SYS", door_sys("Ann", "\x8E"));
    // -Q leaves no log, so the library checks the parsed values itself.
    inst.write_lib(
        "var i = JSON.parse(__qova_info);"
        "(i.loglevel === -1 && i.full_name === '\\u008E' && i.alias === '\\u008E' && i.rows === 25 &&"
        " i.ansi === false && i.local === true && i.dropfile === 'DOOR.SYS') ? 0 : 9");
    EXPECT_EQ(0, inst.run({"-Q", "-A", "door.js"}).exit_code);
}

TEST_F(Session, SearchOrder) {
    const struct {
        std::vector<std::string> files;
        std::vector<std::string> dirs;
        const char* found;  // as the Start line shows it
    } cases[] = {
        {{"DOOR32.SYS", "DOOR.SYS"}, {}, "DOOR32.SYS"},
        {{"door32.sys", "DOOR.SYS"}, {}, "door32.sys"},
        {{"door.sys", "DOOR.SYS"}, {}, "DOOR.SYS"},
        {{"door.sys"}, {"DOOR32.SYS", "DOOR.SYS"}, "door.sys"},
        {{}, {"DOOR32.SYS"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.found);
        TempInstall fresh;
        fresh.write_file("door.js", "");
        fresh.write_lib("0");
        for (const std::string& f : c.files) fresh.write_file(f, "0\n0\n0\n0\n0\n0\n0\n0\n0\n0\n0\n");
        for (const std::string& d : c.dirs) ::mkdir(fresh.path(d).c_str(), 0755);
        EXPECT_EQ(0, fresh.run({"-V", "door.js"}).exit_code);
        EXPECT_EQ(start_line(fresh, c.found, -1) + "Exit 0\n", fresh.log());
    }
}

TEST_F(Session, MissingDropfileRunsOnDefaults) {
    // A BBS that fills -D with the file's bare name, not its path, must not
    // leave the sysop guessing: the run goes on as the local sysop and says so.
    RunResult r = inst.run({"-V", "-D", "sub/../nothere.sys", "door.js"});
    const std::string log = inst.log();
    EXPECT_EQ(0u, log.find("Dropfile not found: " + inst.path("nothere.sys") +
                           "; the door runs as the local sysop\n" + start_line(inst, "sub/../nothere.sys", -1)))
        << log;
    Doc want;
    want.path = inst.path("nothere.sys");
    want.loglevel = "7";
    EXPECT_EQ(want.text(inst), info(r));
}

// A telnet DOOR32.SYS whose socket line names no connection: the door runs
// as it always has (on the console for a negative number; otherwise the
// carrier drops at its first read or write), and QOVA.LOG, at the default
// level, names the descriptor and what is wrong with it.
TEST_F(Session, SocketLineThatIsNoConnectionIsLogged) {
    inst.write_lib("var info = JSON.parse(__qova_info); __n.cwrite('x');"
                   "__n.log('local=' + info.local + ' online=' + __n.online()); 0");
    const int file = ::open(inst.path("door.js").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(file, 0);
    const std::string drops = "; the carrier drops at the door's first read or write\n";
    const struct {
        int socket;
        std::vector<std::string> options;
        std::vector<int> fds;
        std::string log;
    } cases[] = {
        {-1, {}, {}, "Dropfile socket -1 is not a descriptor; the door runs on the console\nlocal=true online=true\n"},
        {-1, {"-L"}, {}, "local=true online=true\n"},  // -L: the socket line is not looked at
        {200, {}, {}, "Dropfile socket 200 is not open" + drops + "local=false online=false\n"},
        {0, {}, {}, "Dropfile socket 0 is not a socket but a character device" + drops + "local=false online=false\n"},
        {file, {}, {file},
         "Dropfile socket " + std::to_string(file) + " is not a socket but a regular file" + drops +
             "local=false online=false\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.socket) + (c.options.empty() ? "" : " -L"));
        std::remove(inst.path("QOVA.LOG").c_str());
        inst.write_file("DOOR32.SYS", door32_for_socket(c.socket));
        RunOptions o;
        o.args = c.options;
        o.args.push_back("door.js");
        o.inherit_fds = c.fds;  // standard input is /dev/null
        RunResult r = inst.run(o);
        EXPECT_EQ(0, r.exit_code) << r.out;
        EXPECT_EQ(c.log, inst.log());
    }
    ::close(file);
}

TEST_F(Session, HugeDropfileReadsItsHead) {
    // A DOOR.SYS followed by 100 MB of (sparse) padding reads like the file alone.
    inst.write_file("DOOR.SYS", door_sys("Ann", ""));
    std::string plain = info(inst.run({"door.js"}));
    int fd = ::open(inst.path("DOOR.SYS").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, ::ftruncate(fd, 100 << 20));
    ::close(fd);
    std::remove(inst.path("QOVA.LOG").c_str());
    EXPECT_EQ(plain, info(inst.run({"door.js"})));
}

TEST_F(Session, UnreadableDropfileStopsTheStart) {
    inst.write_lib("__n.log('ran'); 0");
    ::mkdir(inst.path("adir").c_str(), 0755);
    ::mkfifo(inst.path("fifo").c_str(), 0600);
    struct Case {
        std::vector<std::string> args;
        const char* fifo_name;  // a FIFO to create under this name first, or null
        std::string shown;
    };
    std::vector<Case> cases = {
        {{"-Dadir", "door.js"}, nullptr, "adir"},
        {{"-D", inst.path("adir") + "/", "door.js"}, nullptr, inst.path("adir") + "/"},
        {{"-Dfifo", "door.js"}, nullptr, "fifo"},
        {{"door.js"}, "DOOR32.SYS", "DOOR32.SYS"},
    };
    if (geteuid() != 0) {
        // Permission bits stop only an ordinary user.
        inst.write_file("locked.sys", "2\n0\n");
        ::chmod(inst.path("locked.sys").c_str(), 0);
        cases.push_back({{"-Dlocked.sys", "door.js"}, nullptr, "locked.sys"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        std::remove(inst.path("QOVA.LOG").c_str());
        if (c.fifo_name) ::mkfifo(inst.path(c.fifo_name).c_str(), 0600);
        RunOptions o;
        o.args = c.args;
        o.timeout_ms = 10000;
        RunResult r = inst.run(o);
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(1, r.exit_code);
        EXPECT_EQ("QOVA: cannot read dropfile: " + c.shown + "\n", r.out);
        EXPECT_EQ("Cannot read dropfile: " + c.shown + "\n", inst.log());
        if (c.fifo_name) std::remove(inst.path(c.fifo_name).c_str());
    }
}
