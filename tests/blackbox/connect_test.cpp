// The socket shim qova-connect as installed, run with the real qova beside it
// and a listening socket on the loopback as the BBS: how it replaces the
// dropfile (no planted file or link written through, owner and mode kept),
// what it refuses, that the door reads the caller's name from every dropfile
// it accepts as qova itself would, and where the caller's socket lands.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "harness.h"
#include "net_helpers.h"

namespace fs = std::filesystem;

namespace {

const std::string kPrefix = "/opt/qova";

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void put(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

// A door that shows the caller's name and alias as character codes.
const char kNamesDoor[] =
    "function codes(s) { var o = []; for (var i = 0; i < s.length; i++) o.push(s.charCodeAt(i)); "
    "return o.join(','); }\n"
    "write('<' + codes(user.name) + ';' + codes(user.alias) + '>');\n";

// `text` as the door's codes() shows it.
std::string codes(const std::string& text) {
    std::string out;
    for (unsigned char c : text) out += (out.empty() ? "" : ",") + std::to_string(c);
    return out;
}

// Single-byte text as UTF-16 in either byte order.
std::string utf16(const std::string& text, bool little_endian) {
    std::string out;
    for (char c : text) {
        if (little_endian) {
            out += c;
            out += '\0';
        } else {
            out += '\0';
            out += c;
        }
    }
    return out;
}

// The BBS's lines of a DOOR32.SYS from line 3 on, for `name`.
std::vector<std::string> door32_rest(const std::string& name = "Ann Smith", const std::string& alias = "ann") {
    return {"38400", "Some BBS 1.0", "3", name, alias, "20", "45", "1", "2"};
}

// `lines`, each followed by `end`.
std::string joined(const std::vector<std::string>& lines, const std::string& end) {
    std::string out;
    for (const std::string& l : lines) out += l + end;
    return out;
}

std::string door32(const std::string& end = "\r\n") {
    std::string out = "0" + end + "-1" + end;
    for (const std::string& l : door32_rest()) out += l + end;
    return out;
}

// Entries of `dir` other than the ones named.
std::vector<std::string> others_in(const std::string& dir, const std::vector<std::string>& known) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string n = e.path().filename().string();
        if (std::find(known.begin(), known.end(), n) == known.end()) out.push_back(n);
    }
    return out;
}

// A listening socket on ::1; fd -1 where the machine has no IPv6 loopback.
struct Listener6 {
    Listener6() {
        fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_loopback;
        socklen_t len = sizeof a;
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            if (fd >= 0) close(fd);
            fd = -1;
            return;
        }
        port = ntohs(a.sin6_port);
    }
    ~Listener6() {
        if (fd >= 0) close(fd);
    }
    Listener6(const Listener6&) = delete;
    Listener6& operator=(const Listener6&) = delete;
    int accept_one(int timeout_ms = 10000) const {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0) return -1;
        return accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    }
    int fd = -1;
    int port = 0;
};

// The descriptor line 2 of the rewritten DOOR32.SYS `d32` names; -1 when it
// names none.
int descriptor_in(const std::string& d32) {
    if (d32.compare(0, 3, "2\r\n") != 0) return -1;
    const size_t end = d32.find("\r\n", 3);
    const std::string value = d32.substr(3, end == std::string::npos ? std::string::npos : end - 3);
    if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos) return -1;
    return std::stoi(value);
}

// One `make install` into a staging directory, shared by the tests here.
struct ConnectShim : testing::Test {
    static TempInstall* stage;
    static std::string root;  // DESTDIR + PREFIX

    static void SetUpTestSuite() {
        stage = new TempInstall;
        root = stage->dir() + kPrefix;
        ASSERT_TRUE(stage_install(stage->dir(), kPrefix));
    }
    static void TearDownTestSuite() {
        delete stage;
        stage = nullptr;
    }

    std::string shim() const { return root + "/qova-connect"; }

    // A fresh node directory with the names door in it.
    std::string node(const std::string& name) const {
        const std::string dir = stage->dir() + "/" + name;
        fs::remove_all(dir);
        fs::create_directories(dir);
        put(dir + "/names.js", kNamesDoor);
        return dir;
    }

    // What the names door showed the BBS side on the connection it accepted:
    // "<name codes;alias codes>", or what came instead.
    template <typename L>
    static std::string door_shows(const L& bbs) {
        const int fd = bbs.accept_one();
        if (fd < 0) return "(no connection)";
        const std::string seen = read_all(fd);
        close(fd);
        const size_t a = seen.find('<');
        const size_t b = seen.find('>', a);
        if (a == std::string::npos || b == std::string::npos) return "(door showed) " + seen;
        return seen.substr(a, b + 1 - a);
    }
    static std::string shows(const std::string& name, const std::string& alias) {
        return "<" + codes(name) + ";" + codes(alias) + ">";
    }
};
TempInstall* ConnectShim::stage = nullptr;
std::string ConnectShim::root;

}  // namespace

// The temporary file's old name, DOOR32.SYS.<pid>.tmp, planted as a link to a
// file of the attacker's choice: the shim must neither write through it nor
// leave DOOR32.SYS pointing there.
TEST_F(ConnectShim, APlantedTemporaryLinkIsNotFollowed) {
    Listener bbs;
    const std::string dir = node("planted");
    const std::string victim = stage->dir() + "/victim.txt";
    put(victim, "precious\n");
    chmod(victim.c_str(), 0644);
    const std::string dropfile = dir + "/DOOR32.SYS";
    put(dropfile, door32());
    std::string shown;
    std::thread bbs_side([&] { shown = door_shows(bbs); });
    RunOptions o;
    o.args = {std::to_string(bbs.port), dropfile, dir + "/names.js"};
    o.cwd = dir;
    o.before_exec = [&] {  // in the child: its pid stays across exec
        const std::string planted = dropfile + "." + std::to_string(getpid()) + ".tmp";
        if (symlink(victim.c_str(), planted.c_str()) != 0) _exit(124);
    };
    RunResult r = run_process(shim(), o);
    bbs_side.join();
    EXPECT_EQ(0, r.exit_code) << r.out;
    EXPECT_EQ(shows("Ann Smith", "ann"), shown);
    EXPECT_EQ("precious\n", slurp(victim));
    struct stat st{};
    ASSERT_EQ(0, stat(victim.c_str(), &st));
    EXPECT_EQ(0644u, st.st_mode & 07777);
    ASSERT_EQ(0, lstat(dropfile.c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    const std::string d32 = slurp(dropfile);
    EXPECT_EQ(0u, d32.find("2\r\n")) << d32;
    EXPECT_NE(std::string::npos, d32.find("\r\n38400\r\nSome BBS 1.0\r\n")) << d32;
}

// Run as root (as the tests are), the new dropfile has the old one's owner,
// group and mode: a caller's 0600 dropfile stays readable by its owner alone.
TEST_F(ConnectShim, OwnerAndModeAreKept) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
    const struct {
        uid_t uid;
        gid_t gid;
        mode_t mode;
    } cases[] = {{65534, 65534, 0600}, {1234, 5678, 0640}, {0, 0, 0400}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.uid) + ":" + std::to_string(c.gid));
        Listener bbs;
        const std::string dir = node("owned");
        const std::string dropfile = dir + "/DOOR32.SYS";
        put(dropfile, door32());
        ASSERT_EQ(0, chown(dropfile.c_str(), c.uid, c.gid));
        ASSERT_EQ(0, chmod(dropfile.c_str(), c.mode));
        Process p;
        RunOptions o;
        o.args = {std::to_string(bbs.port), dropfile, dir + "/names.js"};
        o.cwd = dir;
        p.start(shim(), o);
        EXPECT_EQ(shows("Ann Smith", "ann"), door_shows(bbs));
        RunResult r = p.finish();
        EXPECT_EQ(0, r.exit_code) << r.out;
        struct stat st{};
        ASSERT_EQ(0, lstat(dropfile.c_str(), &st));
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(c.uid, st.st_uid);
        EXPECT_EQ(c.gid, st.st_gid);
        EXPECT_EQ(c.mode, st.st_mode & 07777);
        EXPECT_EQ(0u, slurp(dropfile).find("2\r\n"));
        EXPECT_EQ((std::vector<std::string>{}), others_in(dir, {"DOOR32.SYS", "names.js", "QOVA.LOG"}));
    }
}

// A shim whose user may not give the file away: the new file is that user's,
// keeps the old group where the user is in it, and never gets more readable:
// permissions of a group it could not keep are dropped.
TEST_F(ConnectShim, AsAnotherUserNothingBecomesMoreReadable) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to switch users";
    const uid_t shim_uid = 65534;
    const gid_t shim_gid = 65534;
    // The staged tree is under a private temporary directory: let the shim's
    // user through to run it.
    ASSERT_EQ(0, chmod(stage->dir().c_str(), 0711));
    const struct {
        uid_t uid;
        gid_t gid;
        mode_t mode;
        gid_t want_gid;
        mode_t want_mode;
    } cases[] = {
        {4321, shim_gid, 0640, shim_gid, 0640},  // read through the group, which stays
        {4321, 4321, 0644, shim_gid, 0604},      // a group the shim's user is not in
        {4321, 4321, 0604, shim_gid, 0604},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.gid) + " " + std::to_string(c.mode));
        Listener bbs;
        const std::string dir = node("other-user");
        ASSERT_EQ(0, chown(dir.c_str(), shim_uid, shim_gid));
        const std::string dropfile = dir + "/DOOR32.SYS";
        put(dropfile, door32());
        ASSERT_EQ(0, chown(dropfile.c_str(), c.uid, c.gid));
        ASSERT_EQ(0, chmod(dropfile.c_str(), c.mode));
        std::thread bbs_side([&] { door_shows(bbs); });
        RunOptions o;
        o.args = {std::to_string(bbs.port), dropfile, dir + "/names.js"};
        o.cwd = dir;
        o.uid = int(shim_uid);
        o.gid = int(shim_gid);
        RunResult r = run_process(shim(), o);
        bbs_side.join();
        EXPECT_EQ(0, r.exit_code) << r.out;
        struct stat st{};
        ASSERT_EQ(0, lstat(dropfile.c_str(), &st));
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(shim_uid, st.st_uid);
        EXPECT_EQ(c.want_gid, st.st_gid);
        EXPECT_EQ(c.want_mode, st.st_mode & 07777);
        EXPECT_EQ(0u, slurp(dropfile).find("2\r\n"));
        EXPECT_EQ((std::vector<std::string>{}), others_in(dir, {"DOOR32.SYS", "names.js", "QOVA.LOG"}));
    }
}

// Everything the shim cannot rewrite into a DOOR32.SYS qova reads as meant:
// exit code 1, one line saying why, the dropfile as it was and nothing left
// beside it.
TEST_F(ConnectShim, RefusesWhatItCannotRewrite) {
    const std::string door_sys =
        joined({"COM0:", "38400", "8", "1", "19200", "Y", "Y", "Y", "Y", "Ann Smith", "Town", "555", "555", "pw", "20",
                "3", "01/01/99", "2700", "45", "GR", "24", "Y", "", "", "", "3", ""},
               "\r\n");
    const std::string short32 = joined({"0", "-1", "38400", "BBS", "3", "Ann", "ann", "20"}, "\r\n");
    std::string long32 = door32();
    for (int i = 0; i < 19; ++i) long32 += "extra\r\n";  // 30 lines
    std::string shifted = "0\r\n-1\r\n38400\r\nSome BBS 1.0\r\n3\r\nAnn Smith\r\nann\r\n\r\n20\r\n45\r\n1\r\n";
    const struct {
        const char* what;
        std::string data;
        std::string says;
    } cases[] = {
        {"DOOR.SYS", door_sys,
         "not a DOOR32.SYS: line 1 is \"COM0:\" where a DOOR32.SYS has its one-digit communication type"},
        {"8 lines", short32, "not a DOOR32.SYS: 8 lines where a DOOR32.SYS has 9 to 29"},
        {"30 lines", long32, "not a DOOR32.SYS: 30 lines where a DOOR32.SYS has 9 to 29"},
        {"empty", "", "not a DOOR32.SYS: line 1 is \"\""},
        {"two-digit type", "10\r\n" + door32().substr(3), "line 1 is \"10\""},
        {"CR CR LF on line 5", "0\r\n-1\r\n38400\r\nSome BBS 1.0\r\n3\r\r\nAnn Smith\r\nann\r\n20\r\n45\r\n1\r\n2\r\n",
         "line 5 ends in CR CR LF"},
        {"a line missing", shifted, "line 8, the security level, is \"\" and not a number"},
        {"minutes not a number", "0\n-1\n38400\nBBS\n3\nAnn\nann\n20\nlots\n1\n2\n",
         "line 9, the minutes left, is \"lots\" and not a number"},
        {"beyond 64 KiB", door32() + std::string(64 * 1024, 'x'), "larger than the 64 KiB qova reads"},
    };
    Listener bbs;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = node("refused");
        const std::string dropfile = dir + "/DOOR32.SYS";
        put(dropfile, c.data);
        chmod(dropfile.c_str(), 0640);
        Process p;
        RunOptions o;
        o.args = {std::to_string(bbs.port), dropfile, dir + "/names.js"};
        o.cwd = dir;
        p.start(shim(), o);
        // The caller's connection is made, then closed with the shim.
        const int fd = bbs.accept_one();
        EXPECT_GE(fd, 0);
        EXPECT_EQ("", read_all(fd, 10000));
        close(fd);
        RunResult r = p.finish();
        EXPECT_EQ(1, r.exit_code);
        const std::string head = "qova-connect: dropfile " + dropfile + ": ";
        EXPECT_EQ(0u, r.out.find(head)) << r.out;
        EXPECT_NE(std::string::npos, r.out.find(c.says)) << r.out;
        EXPECT_EQ(r.out.size() - 1, r.out.find('\n')) << r.out;  // one line
        EXPECT_EQ(c.data, slurp(dropfile));
        struct stat st{};
        ASSERT_EQ(0, lstat(dropfile.c_str(), &st));
        EXPECT_EQ(0640u, st.st_mode & 07777);
        EXPECT_EQ((std::vector<std::string>{}), others_in(dir, {"DOOR32.SYS", "names.js"}));
    }
}

// What is at the dropfile's path must be a regular file: not a directory,
// and not a FIFO (which the shim must not wait on).
TEST_F(ConnectShim, RefusesWhatIsNotARegularFile) {
    Listener bbs;
    const std::string dir = node("not-a-file");
    fs::create_directories(dir + "/DIR.SYS");
    ASSERT_EQ(0, mkfifo((dir + "/FIFO.SYS").c_str(), 0600));
    for (const std::string& path : {dir + "/DIR.SYS", dir + "/FIFO.SYS"}) {
        SCOPED_TRACE(path);
        Process p;
        RunOptions o;
        o.args = {std::to_string(bbs.port), path, dir + "/names.js"};
        o.cwd = dir;
        p.start(shim(), o);
        const int fd = bbs.accept_one();
        EXPECT_GE(fd, 0);
        EXPECT_EQ("", read_all(fd, 10000));
        close(fd);
        RunResult r = p.finish();
        EXPECT_EQ(1, r.exit_code);
        EXPECT_EQ("qova-connect: dropfile " + path + " is not a regular file\n", r.out);
    }
    EXPECT_EQ((std::vector<std::string>{}), others_in(dir, {"names.js", "DIR.SYS", "FIFO.SYS"}));
}

// A dropfile that is a symbolic link is read through it: the new file gets
// the linked file's owner and mode and is renamed over the link, so the link
// is replaced and the file it named stays as it was.
TEST_F(ConnectShim, ALinkIsReadThroughAndReplaced) {
    Listener bbs;
    const std::string dir = node("linked");
    const std::string elsewhere = stage->dir() + "/elsewhere";
    fs::create_directories(elsewhere);
    const std::string target = elsewhere + "/real.sys";
    put(target, door32());
    ASSERT_EQ(0, chmod(target.c_str(), 0640));
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(0, chown(target.c_str(), 1234, 5678));
    }
    const std::string dropfile = dir + "/DOOR32.SYS";
    ASSERT_EQ(0, symlink(target.c_str(), dropfile.c_str()));
    Process p;
    RunOptions o;
    o.args = {std::to_string(bbs.port), dropfile, dir + "/names.js"};
    o.cwd = dir;
    p.start(shim(), o);
    EXPECT_EQ(shows("Ann Smith", "ann"), door_shows(bbs));
    RunResult r = p.finish();
    EXPECT_EQ(0, r.exit_code) << r.out;
    struct stat st{};
    ASSERT_EQ(0, lstat(dropfile.c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(0640u, st.st_mode & 07777);
    if (root) {
        EXPECT_EQ(1234u, st.st_uid);
        EXPECT_EQ(5678u, st.st_gid);
    }
    EXPECT_GE(descriptor_in(slurp(dropfile)), 3) << slurp(dropfile);
    EXPECT_EQ(door32(), slurp(target));
    EXPECT_EQ((std::vector<std::string>{}), others_in(dir, {"DOOR32.SYS", "names.js", "QOVA.LOG"}));
    EXPECT_EQ((std::vector<std::string>{}), others_in(elsewhere, {"real.sys"}));
}

// A BBS may start the shim with standard descriptors closed: they are taken
// up first, so the caller's socket lands above them and neither the shim's
// message nor qova's output can reach the caller.
TEST_F(ConnectShim, ClosedStandardDescriptorsNeverCarryTheCaller) {
    const struct {
        const char* what;
        std::vector<int> closed;
        bool accepted;
    } cases[] = {
        {"0-2 closed", {0, 1, 2}, true},
        {"0 closed", {0}, true},
        {"2 closed, a dropfile refused", {2}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Listener bbs;
        const std::string dir = node("closed");
        const std::string dropfile = dir + "/DOOR32.SYS";
        put(dropfile, c.accepted ? door32() : "0\r\n");
        std::string seen;
        std::thread bbs_side([&] {
            if (c.accepted) {
                seen = door_shows(bbs);
                return;
            }
            const int fd = bbs.accept_one();
            seen = fd < 0 ? "(no connection)" : read_all(fd, 10000);
            if (fd >= 0) close(fd);
        });
        RunOptions o;
        o.args = {std::to_string(bbs.port), dropfile, dir + "/names.js"};
        o.cwd = dir;
        o.closed_fds = c.closed;
        RunResult r = run_process(shim(), o);
        bbs_side.join();
        EXPECT_EQ(c.accepted ? 0 : 1, r.exit_code) << r.out;
        if (c.accepted) {
            EXPECT_EQ(shows("Ann Smith", "ann"), seen);
            EXPECT_GE(descriptor_in(slurp(dropfile)), 3) << slurp(dropfile);
        } else {
            EXPECT_EQ("", seen);
        }
    }
}

// --host takes an IPv4 or IPv6 address or a host name; the addresses of a
// name are tried in turn ("localhost" may give ::1 first, where nobody
// listens in the IPv4 case).
TEST_F(ConnectShim, HostIsAnAddressOrAName) {
    const std::string dir = node("hosts");
    const std::string dropfile = dir + "/DOOR32.SYS";
    for (const char* host : {"127.0.0.1", "localhost", "::1"}) {
        SCOPED_TRACE(host);
        const bool v6 = std::string(host) == "::1";
        Listener bbs4;
        Listener6 bbs6;
        if (v6 && bbs6.fd < 0) continue;  // no IPv6 loopback here
        put(dropfile, door32());
        Process p;
        RunOptions o;
        o.args = {"--host", host, std::to_string(v6 ? bbs6.port : bbs4.port), dropfile, dir + "/names.js"};
        o.cwd = dir;
        p.start(shim(), o);
        EXPECT_EQ(shows("Ann Smith", "ann"), v6 ? door_shows(bbs6) : door_shows(bbs4));
        RunResult r = p.finish();
        EXPECT_EQ(0, r.exit_code) << r.out;
        EXPECT_EQ("", r.out);
    }
}

// The port is a plain decimal 1-65535. Each bad form here is one that a
// lenient number reader would take as the BBS's own port: no connection may
// be made.
TEST_F(ConnectShim, TakesOnlyAPlainDecimalPort) {
    Listener bbs;
    const std::string p = std::to_string(bbs.port);
    std::string arabic_indic;  // the same digits as U+0660-U+0669
    for (char c : p) arabic_indic += std::string("\xD9") + char(0xA0 + (c - '0'));
    std::string fullwidth;  // U+FF10-U+FF19
    for (char c : p) fullwidth += std::string("\xEF\xBC") + char(0x90 + (c - '0'));
    const std::string bad[] = {
        p.substr(0, 1) + "_" + p.substr(1), "+" + p, " " + p, p + " ", "\t" + p + "\n", "0" + p, "00" + p,
        arabic_indic, fullwidth, "0x" + [&] { std::ostringstream s; s << std::hex << bbs.port; return s.str(); }(),
        "0", "65536", "99999999999999999999", "-1", "", "1e3", p + ".0",
    };
    const std::string dir = node("ports");
    const std::string dropfile = dir + "/DOOR32.SYS";
    put(dropfile, door32());
    for (const std::string& port : bad) {
        SCOPED_TRACE(testing::PrintToString(port));
        Process proc;
        RunOptions o;
        o.args = {port, dropfile, dir + "/names.js"};
        o.cwd = dir;
        proc.start(shim(), o);
        RunResult r = proc.finish();
        EXPECT_EQ(1, r.exit_code);
        EXPECT_EQ(0u, r.out.find("qova-connect: not a port number: ")) << r.out;
        EXPECT_EQ(r.out.size() - 1, r.out.find('\n')) << r.out;  // one line
        const int fd = bbs.accept_one(0);  // the shim has ended: a connection would be waiting
        EXPECT_LT(fd, 0) << "the shim connected";
        if (fd >= 0) close(fd);
    }
    EXPECT_EQ(door32(), slurp(dropfile));
}

// The shim splits lines as qova does, so the door gets the caller's name
// whatever line ends and byte-order mark the BBS wrote; and every byte but
// the characters of lines 1 and 2 stays.
TEST_F(ConnectShim, TheDoorReadsTheNameWhateverTheLineEnds) {
    auto more = [] {
        auto r = door32_rest();
        r.resize(27, "more");
        return r;
    };
    const struct {
        const char* what;
        std::string bom;
        int utf16;  // 0: single bytes; 1: UTF-16LE; 2: UTF-16BE
        std::string line1, end1, line2, end2;
        std::string rest;         // lines 3 on, line ends included
        std::string name, alias;  // what the door must show
    } cases[] = {
        {"CR LF", "", 0, "0", "\r\n", "-1", "\r\n", joined(door32_rest(), "\r\n"), "Ann Smith", "ann"},
        {"LF", "", 0, "0", "\n", "-1", "\n", joined(door32_rest(), "\n"), "Ann Smith", "ann"},
        {"CR", "", 0, "0", "\r", "-1", "\r", joined(door32_rest(), "\r"), "Ann Smith", "ann"},
        {"mixed", "", 0, "1", "\r", "0", "\n", "38400\nSome BBS 1.0\r3\r\nAnn Smith\rann\n20\r\n45\r1\n2",
         "Ann Smith", "ann"},
        {"blanks around values", "", 0, " 0 \t", "\r\n", "\t-1  ", "\r\n",
         joined(door32_rest("  Ann Smith \t", "\tann "), "\r\n"), "Ann Smith", "ann"},
        {"control bytes inside a name, no line ends to qova", "", 0, "0", "\r\n", "-1", "\r\n",
         joined(door32_rest("Ann\x0b\x0c\x1c\x1d\x1e\x85Smith", "a\x85n"), "\r\n"),
         "Ann\x0b\x0c\x1c\x1d\x1e\x85Smith", "a\x85n"},
        {"no line end at the end", "", 0, "0", "\r\n", "-1", "\r\n",
         "38400\r\nSome BBS 1.0\r\n3\r\nAnn Smith\r\nann\r\n20\r\n45", "Ann Smith", "ann"},
        {"29 lines", "", 0, "0", "\n", "-1", "\n", joined(more(), "\n"), "Ann Smith", "ann"},
        {"CR CR LF past the lines qova reads", "", 0, "0", "\r\n", "-1", "\r\n",
         joined(door32_rest(), "\r\n").substr(0, joined(door32_rest(), "\r\n").size() - 2) + "\r\r\nx\r\r\n",
         "Ann Smith", "ann"},
        {"UTF-8 byte-order mark", "\xEF\xBB\xBF", 0, "0", "\r\n", "-1", "\r\n",
         joined(door32_rest("Ann Sm\xC3\xA9th", "\xC3\xA5nn"), "\r\n"), "Ann Sm\xE9th", "\xE5nn"},
        {"UTF-16LE", "\xFF\xFE", 1, "0", "\r\n", "-1", "\r\n", joined(door32_rest("Ann Sm\xE9th"), "\r\n"),
         "Ann Sm\xE9th", "ann"},
        {"UTF-16BE", "\xFE\xFF", 2, "0", "\n", "-1", "\n", joined(door32_rest(), "\n"), "Ann Smith", "ann"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto enc = [&](const std::string& s) { return c.utf16 ? utf16(s, c.utf16 == 1) : s; };
        const std::string data = c.bom + enc(c.line1) + enc(c.end1) + enc(c.line2) + enc(c.end2) + enc(c.rest);
        Listener bbs;
        const std::string dir = node("endings");
        const std::string dropfile = dir + "/DOOR32.SYS";
        put(dropfile, data);
        Process p;
        RunOptions o;
        o.args = {std::to_string(bbs.port), dropfile, dir + "/names.js"};
        o.cwd = dir;
        p.start(shim(), o);
        EXPECT_EQ(shows(c.name, c.alias), door_shows(bbs));
        RunResult r = p.finish();
        EXPECT_EQ(0, r.exit_code) << r.out;
        EXPECT_EQ("", r.out);
        // "2", the socket's descriptor and the rest, all else byte for byte.
        const std::string now = slurp(dropfile);
        bool as_meant = false;
        for (int fd = 3; fd < 1024 && !as_meant; ++fd)
            as_meant = now == c.bom + enc("2") + enc(c.end1) + enc(std::to_string(fd)) + enc(c.end2) + enc(c.rest);
        EXPECT_TRUE(as_meant) << testing::PrintToString(now);
    }
}

// CR CR LF is two line ends to qova: the door would read an empty name and
// the BBS's name as the alias, so the shim refuses such a file rather than
// hand the door to the caller under the wrong name.
TEST_F(ConnectShim, CrCrLfIsRefusedRatherThanMisread) {
    Listener bbs;
    const std::string dir = node("crcrlf");
    const std::string dropfile = dir + "/DOOR32.SYS";
    put(dropfile, door32("\r\r\n"));
    // qova itself, given the file, reads every line after the first one down.
    {
        Process p;
        RunOptions o;
        o.args = {"-L", "-D" + dropfile, dir + "/names.js"};
        o.cwd = dir;
        p.start(root + "/qova", o);
        RunResult r = p.finish();
        EXPECT_NE(std::string::npos, r.out.find(shows("Some BBS 1.0", "Some BBS 1.0"))) << r.out;
    }
    Process p;
    RunOptions o;
    o.args = {std::to_string(bbs.port), dropfile, dir + "/names.js"};
    o.cwd = dir;
    p.start(shim(), o);
    const int fd = bbs.accept_one();
    EXPECT_EQ("", read_all(fd, 10000));
    close(fd);
    RunResult r = p.finish();
    EXPECT_EQ(1, r.exit_code);
    EXPECT_EQ("qova-connect: dropfile " + dropfile +
                  ": line 1 ends in CR CR LF, which qova reads as two line ends: every line after it would move "
                  "down one\n",
              r.out);
    EXPECT_EQ(door32("\r\r\n"), slurp(dropfile));
}
