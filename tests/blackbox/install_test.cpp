// The installed tree as a sysop gets it from `make install`: the socket shim
// for BBSes that offer a caller on a local port, and the sysop's guide's
// recipes, run as written with the install's own paths.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "harness.h"
#include "net_helpers.h"

namespace fs = std::filesystem;

namespace {

const std::string kPrefix = "/opt/qova";

std::string read_text(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void replace_all(std::string& s, const std::string& from, const std::string& to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
}

// The command block that follows "<!-- recipe: NAME -->" in the sysop's guide.
std::string recipe(const std::string& name) {
    const std::string doc = read_text(QOVA_SOURCE_DIR "/docs/sysops.md");
    size_t at = doc.find("<!-- recipe: " + name + " -->\n```sh\n");
    if (at == std::string::npos) return "";
    at = doc.find('\n', doc.find("```sh", at)) + 1;
    return doc.substr(at, doc.find("```", at) - at);
}

int free_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

// Connects to 127.0.0.1:port, retrying while the server starts; -1 after 10 s.
int connect_when_up(int port) {
    for (int tries = 0; tries < 200; ++tries) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
        close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
}

// One call of the sample door hello.js, bytes flowing both ways; "" when it
// went as a caller expects, else what was seen.
std::string call_hello(int fd) {
    std::string seen = read_until(fd, "What should I call you? ");
    if (seen.find("\xC9\xCD\xCD") == std::string::npos || seen.find("What should I call you? ") == std::string::npos)
        return "greeting: " + seen;
    write_all(fd, std::string(10, '\x7f') + "Ann\r");
    seen = read_until(fd, "Q or Enter stops.");
    if (seen.find("Nice to meet you, \x1b[0;1;32;40mAnn") == std::string::npos) return "name: " + seen;
    write_all(fd, "q");
    seen = read_until(fd, "Leave a note");
    if (seen.find("Leave a note") == std::string::npos) return "note: " + seen;
    write_all(fd, "n");
    seen = read_until(fd, "Goodbye!");
    if (seen.find("Goodbye!") == std::string::npos) return "goodbye: " + seen;
    return "";
}

// One `make install` into a staging directory, shared by the tests here.
struct Installed : testing::Test {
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
    // A shell command as a sysop would type it, with the install's paths.
    static std::string localised(std::string text, int port = 0) {
        replace_all(text, kPrefix, root);
        if (port) replace_all(text, "2323", std::to_string(port));
        while (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }
};
TempInstall* Installed::stage = nullptr;
std::string Installed::root;

}  // namespace

TEST_F(Installed, TreeHasEverythingBesideTheExecutable) {
    for (const char* f : {"qova", "qova-bbs", "qova-connect", "lib/qova.js", "doors/hello.js", "doors/doorinfo.js",
                          "doors/art/welcome.ans", "docs/sysops.md", "README.md", "man/man1/qova.1",
                          "man/man1/qova-bbs.1", "man/man1/qova-connect.1", "man/man1/qova-test.1"})
        EXPECT_TRUE(fs::exists(root + "/" + f)) << f;
    for (const char* f : {"qova", "qova-bbs", "qova-connect"})
        EXPECT_EQ(0, access((root + "/" + f).c_str(), X_OK)) << f;
}

// man finds the pages in the tree for anyone with the prefix in PATH, as
// it does beside any directory of PATH, with no MANPATH set.
TEST_F(Installed, ManFindsThePagesWithThePrefixInPath) {
    for (const char* page : {"qova", "qova-bbs", "qova-connect", "qova-test"}) {
        RunOptions o;
        o.args = {"-u", "MANPATH", "PATH=" + root + ":/usr/bin:/bin", "man", "-w", page};
        RunResult r = run_process("env", o);
        EXPECT_EQ(root + "/man/man1/" + page + ".1\n", r.out) << page;
    }
}

namespace {

// Every file left under the prefix, relative to it, sorted.
std::vector<std::string> files_under(const std::string& root) {
    std::vector<std::string> found;
    if (!fs::exists(root)) return found;
    for (const auto& e : fs::recursive_directory_iterator(root))
        found.push_back(fs::relative(e.path(), root).string() + (e.is_directory() ? "/" : ""));
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace

// Installed from a newer checkout (a library part and a door folder this one
// lacks), uninstalled from this one: the manifest takes everything ours away,
// the sysop's log, nodes and the doors' data stay.
TEST(Uninstall, RemovesWhatTheManifestListsWhicheverCheckoutRunsIt) {
    TempInstall stage;
    const std::string newer = stage.dir() + "/newer";
    fs::create_directories(newer);
    for (const char* part : {"Makefile", "README.md", "lib", "docs", "doors", "qova-bbs", "man"})
        fs::copy(QOVA_SOURCE_DIR "/" + std::string(part), newer + "/" + part, fs::copy_options::recursive);
    std::ofstream(newer + "/lib/qova-later.js") << "(function () {})\n";
    fs::create_directories(newer + "/doors/later/art");
    std::ofstream(newer + "/doors/later/art/new.ans") << "new\n";
    const std::string build = fs::path(QOVA_EXE).parent_path().string();
    const std::string where = " BUILD=" + build + " DESTDIR=" + stage.dir() + "/root PREFIX=" + kPrefix;
    const std::string root = stage.dir() + "/root" + kPrefix;
    ASSERT_EQ(0, std::system(("make -s -C " + newer + " install-tree" + where + " >/dev/null 2>&1").c_str()));
    ASSERT_TRUE(fs::exists(root + "/doors/later/art/new.ans"));
    // Installing again, from the older checkout, keeps the newer files listed.
    ASSERT_EQ(0, std::system(("make -s -C " QOVA_SOURCE_DIR " install-tree" + where + " >/dev/null 2>&1").c_str()));
    std::ofstream(root + "/QOVA.LOG") << "2024-01-01 00:00:00 a line\n";
    std::ofstream(root + "/doors/oneliners.txt") << "Ann\thello\n";
    fs::create_directories(root + "/nodes/node1");
    std::ofstream(root + "/nodes/node1/DOOR32.SYS") << "2\r\n";

    ASSERT_EQ(0, std::system(("make -s -C " QOVA_SOURCE_DIR " uninstall" + where + " >/dev/null 2>&1").c_str()));
    EXPECT_EQ((std::vector<std::string>{"QOVA.LOG", "doors/", "doors/oneliners.txt", "nodes/", "nodes/node1/",
                                        "nodes/node1/DOOR32.SYS"}),
              files_under(root));

    // An install from before the manifest is removed by the checkout's own lists.
    fs::remove_all(root);
    ASSERT_EQ(0, std::system(("make -s -C " QOVA_SOURCE_DIR " install-tree" + where + " >/dev/null 2>&1").c_str()));
    fs::remove(root + "/.qova-manifest");
    ASSERT_EQ(0, std::system(("make -s -C " QOVA_SOURCE_DIR " uninstall" + where + " >/dev/null 2>&1").c_str()));
    EXPECT_FALSE(fs::exists(root)) << testing::PrintToString(files_under(root));
}

// The door server's systemd unit, installed with the install's own paths,
// as systemd itself reads it; the unit and manual pages placed outside the
// prefix (as a package places them) go again with uninstall.
TEST(InstalledUnit, SystemdAcceptsTheDoorServerUnit) {
    TempInstall stage;
    const std::string prefix = stage.dir() + "/prefix", units = stage.dir() + "/units", man = stage.dir() + "/man";
    const std::string build = fs::path(QOVA_EXE).parent_path().string();
    const std::string where =
        " BUILD=" + build + " DESTDIR= PREFIX=" + prefix + " UNIT_DIR=" + units + " MANDIR=" + man + " >/dev/null 2>&1";
    ASSERT_EQ(0, std::system(("make -s -C " QOVA_SOURCE_DIR " install-tree" + where).c_str()));
    EXPECT_EQ((std::vector<std::string>{"man1/", "man1/qova-bbs.1", "man1/qova-connect.1", "man1/qova-test.1",
                                        "man1/qova.1"}),
              files_under(man));
    EXPECT_FALSE(fs::exists(prefix + "/man"));
    const std::string unit = read_text(units + "/qova-door-server.service");
    EXPECT_NE(std::string::npos, unit.find("ExecStart=" + prefix + "/qova-bbs --config " + prefix + "/door-server.toml"));
    EXPECT_NE(std::string::npos, unit.find("ExecReload=/bin/kill -HUP $MAINPID"));
    EXPECT_TRUE(fs::exists(prefix + "/door-server.toml.example"));
    if (std::system("command -v systemd-analyze >/dev/null 2>&1") == 0) {
        RunOptions o;
        o.args = {"verify", units + "/qova-door-server.service"};
        RunResult r = run_process("systemd-analyze", o);
        EXPECT_TRUE(r.exited && r.exit_code == 0) << r.out;
        EXPECT_EQ("", r.out) << "no warnings either";
    }
    ASSERT_EQ(0, std::system(("make -s -C " QOVA_SOURCE_DIR " uninstall" + where).c_str()));
    EXPECT_FALSE(fs::exists(prefix));
    EXPECT_EQ(std::vector<std::string>{}, files_under(units));
    EXPECT_EQ(std::vector<std::string>{"man1/"}, files_under(man));
}

TEST_F(Installed, GenericRecipeRunsASampleDoorOnTheCallersSocket) {
    std::string cmd = recipe("generic");
    ASSERT_NE("", cmd);
    const std::string node = stage->dir() + "/bbs/node1";
    fs::create_directories(node);
    replace_all(cmd, "/bbs/node1", node);
    SocketPair pair;
    std::ofstream(node + "/DOOR32.SYS") << door32_for_socket(pair.theirs);
    Process p;
    RunOptions o;
    o.args = {"-c", localised(cmd)};
    o.inherit_fds = {pair.theirs};
    p.start("/bin/sh", o);
    pair.close_theirs();
    EXPECT_EQ("", call_hello(pair.mine));
    RunResult r = p.finish();
    EXPECT_EQ(0, r.exit_code) << r.out;
}

TEST_F(Installed, TcpRecipesServeTheDoorToEachConnection) {
    const std::string dropfile = recipe("dropfile-for-tcp");
    ASSERT_NE("", dropfile);
    ASSERT_EQ(0, std::system(localised(dropfile).c_str()));
    for (const char* server : {"tcpserver", "socat"}) {
        SCOPED_TRACE(server);
        const std::string cmd = recipe(server);
        ASSERT_NE("", cmd);
        const int port = free_port();
        Process p;
        RunOptions o;
        o.args = {"-c", "exec " + localised(cmd, port)};
        o.cwd = stage->dir();
        p.start("/bin/sh", o);
        for (int call = 0; call < 2; ++call) {  // one after the other, a door each
            int fd = connect_when_up(port);
            ASSERT_GE(fd, 0);
            EXPECT_EQ("", call_hello(fd));
            close(fd);
        }
        kill(p.pid(), SIGTERM);
        p.finish();
    }
}

TEST_F(Installed, ConnectShimRunsTheDoorOnTheBbsPort) {
    Listener bbs;
    const std::string dir = stage->dir() + "/enigma-node";
    fs::create_directories(dir);
    // As the BBS wrote it: local type, no socket; the rest must stay as it is.
    const std::string rest = "38400\r\nBBS 0.0\r\n3\r\nAnn Smith\r\nann\r\n20\r\n45\r\n1\r\n2\r\n";
    std::ofstream(dir + "/DOOR32.SYS") << "0\r\n-1\r\n" << rest;
    Process p;
    RunOptions o;
    o.args = {std::to_string(bbs.port), dir + "/DOOR32.SYS", root + "/doors/hello.js"};
    o.cwd = dir;
    p.start(root + "/qova-connect", o);
    int fd = bbs.accept_one();
    ASSERT_GE(fd, 0);
    // -R: no telnet, so 0xFF typed by the caller would pass unchanged; CR is Enter.
    EXPECT_EQ("", call_hello(fd));
    read_all(fd);  // until the door has ended
    close(fd);
    RunResult r = p.finish();
    EXPECT_EQ(0, r.exit_code) << r.out;
    EXPECT_EQ("", r.out);  // -N: nothing on the console
    const std::string d32 = read_text(dir + "/DOOR32.SYS");
    EXPECT_EQ(0u, d32.find("2\r\n"));
    const size_t end2 = d32.find("\r\n", 3);
    EXPECT_GE(std::stoi(d32.substr(3, end2 - 3)), 3);
    EXPECT_EQ(rest, d32.substr(end2 + 2));
}

// No BBS shows the shim's standard error in socket mode, so each refusal
// also goes to the QOVA.LOG of the qova it would have run, as qova's own
// lines do: "yyyy-mm-dd hh:nn:ss qova-connect: ...".
TEST_F(Installed, ConnectShimFailuresSayWhy) {
    const std::string log = root + "/QOVA.LOG";
    auto expect_logged = [&](std::string said) {
        if (said.compare(0, 14, "qova-connect: ") != 0) said = "qova-connect: " + said;
        const std::string text = read_text(log);
        ASSERT_GE(text.size(), 20u) << text;
        const std::string stamp = text.substr(0, 20);
        for (size_t i = 0; i < stamp.size(); ++i) {
            const char want = i == 4 || i == 7 ? '-' : i == 10 || i == 19 ? ' ' : i == 13 || i == 16 ? ':' : '0';
            if (want == '0')
                EXPECT_TRUE(stamp[i] >= '0' && stamp[i] <= '9') << text;
            else
                EXPECT_EQ(want, stamp[i]) << text;
        }
        EXPECT_EQ(said, text.substr(20));
    };
    RefusingPort refused;
    const std::string dropfile = stage->dir() + "/shim-DOOR32.SYS";
    std::ofstream(dropfile) << "0\r\n";
    const struct {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{std::to_string(refused.port), dropfile, "x.js"}, "qova-connect: cannot connect to 127.0.0.1 port "},
        {{"port", dropfile, "x.js"}, "qova-connect: not a port number: port"},
        {{"1"}, "usage: qova-connect"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        fs::remove(log);
        Process p;
        RunOptions o;
        o.args = c.args;
        p.start(root + "/qova-connect", o);
        RunResult r = p.finish();
        EXPECT_EQ(1, r.exit_code);
        EXPECT_EQ(0u, r.out.find(c.says)) << r.out;
        expect_logged(r.out);
    }
    // A dropfile the shim cannot use: the caller's connection is made, then
    // closed again with the shim, and the dropfile is left alone.
    Listener bbs;
    for (const std::string& bad : {dropfile, stage->dir() + "/missing.sys"}) {
        fs::remove(log);
        Process p;
        RunOptions o;
        o.args = {std::to_string(bbs.port), bad, "x.js"};
        p.start(root + "/qova-connect", o);
        RunResult r = p.finish();
        EXPECT_EQ(1, r.exit_code);
        EXPECT_NE(std::string::npos, r.out.find("dropfile")) << r.out;
        expect_logged(r.out);
        int fd = bbs.accept_one();
        EXPECT_EQ("", read_all(fd, 5000));
        close(fd);
    }
    EXPECT_EQ("0\r\n", read_text(dropfile));
    // -Q among qova's options turns qova's log off, the shim's lines with it.
    fs::remove(log);
    Process p;
    RunOptions o;
    o.args = {"port", dropfile, "-Q", "x.js"};
    p.start(root + "/qova-connect", o);
    EXPECT_EQ("qova-connect: not a port number: port\n", p.finish().out);
    EXPECT_FALSE(fs::exists(log));
}
