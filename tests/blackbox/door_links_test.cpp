// The door server with the real programs a sysop links BBSes through, all
// on 127.0.0.1: the rlogin client of rsh-redone-client in a terminal,
// HAProxy sending the PROXY protocol v2 header, an OpenSSH tunnel and a
// pair of stunnels. Each case is skipped, with one line saying why, where
// its program is not installed or cannot start here. The configurations
// written here are the ones docs/door-server.md gives the sysop.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bbs_harness.h"
#include "pty_harness.h"

namespace fs = std::filesystem;

namespace {

// Shows who the door host says the caller is, then the key they press.
const char kWhoDoor[] =
    "writeln('you are ' + user.name + ' on node ' + user.node);\n"
    "var k = getkey();\n"
    "writeln('key ' + JSON.stringify(k));\n";

const char kSecret[] = "s3cret pass";

// The program's path on PATH or in the system directories; "" when absent.
std::string find_tool(const std::string& name) {
    std::string dirs = getenv("PATH") ? getenv("PATH") : "";
    dirs += ":/usr/sbin:/sbin:/usr/bin:/bin";
    size_t at = 0;
    while (at <= dirs.size()) {
        size_t end = dirs.find(':', at);
        if (end == std::string::npos) end = dirs.size();
        const std::string path = dirs.substr(at, end - at) + "/" + name;
        if (end > at && access(path.c_str(), X_OK) == 0) return path;
        at = end + 1;
    }
    return "";
}

// A port on 127.0.0.1 that nothing listens on (just now).
int free_port() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

bool accepts(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// A helper program the test runs for its whole length (a daemon kept in the
// foreground); killed when the test ends.
struct Daemon {
    Process proc;
    std::string name;

    Daemon(const std::string& exe, std::vector<std::string> args) : name(fs::path(exe).filename()) {
        RunOptions o;
        o.args = std::move(args);
        o.cwd = "/";
        o.timeout_ms = 120000;
        proc.start(exe, o);
    }
    // Until `port` takes connections: "" once it does, else why not.
    std::string wait_listening(int port, int timeout_ms = 10000) {
        for (int waited = 0; waited < timeout_ms; waited += 20) {
            RunResult r;
            if (proc.wait(0, r)) {
                std::string out = read_all(proc.out_fd(), 200);
                return name + " ended at start: " + out.substr(0, out.find('\n'));
            }
            if (accepts(port)) return "";
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return name + " never listened on port " + std::to_string(port);
    }
};

// A raw client of `port`, connecting again until the port takes it (a
// tunnel's local end opens only once the tunnel is up).
std::unique_ptr<TelnetClient> connect_when_open(int port, ClientStyle style = {}) {
    style.telnet = false;
    for (int tries = 0;; ++tries) {
        try {
            return std::make_unique<TelnetClient>(port, style);
        } catch (const std::runtime_error&) {
            if (tries >= 500) throw;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
}

std::string request(const std::string& a, const std::string& b, const std::string& terminal) {
    return std::string(1, '\0') + a + '\0' + b + '\0' + terminal + '\0';
}

std::string run_output(const std::string& exe, const std::vector<std::string>& args) {
    RunOptions o;
    o.args = args;
    o.cwd = "/";
    RunResult r = run_process(exe, o);
    return r.exited && r.exit_code == 0 ? "" : exe + " failed: " + r.out;
}

struct DoorLinks : testing::Test {
    TempInstall inst;
    std::string hash;
    std::string files;  // the tools' keys, certificates and configurations

    void SetUp() override {
        add_bbs_and_doors(inst);
        inst.write_file("doors/who.js", kWhoDoor);
        hash = hash_secret_with(inst, kSecret);
        ASSERT_NE("", hash) << "qova-bbs --hash-secret printed no hash";
        files = inst.path("links");
        fs::create_directory(files);
        fs::permissions(files, fs::perms::owner_all);
    }

    // One rlogin listener (behind a PROXY sender when `proxy`), two doors
    // and one linked system at `addresses`, its callers' names in the first
    // field.
    void write_config(const std::string& addresses, bool proxy = false) {
        // Doors never run as root: a server started as root hands them to
        // an unprivileged user, who must be able to read the install.
        const std::string run_as = run_as_line_for(inst);
        inst.write_file("server.toml",
                        "[server]\nnodes_dir = \"nodes\"\n" + run_as +
                            "[[listen]]\nprotocol = \"rlogin\"\naddress = \"127.0.0.1\"\nport = 0\nproxy = " +
                            (proxy ? "true" : "false") +
                            "\n[[door]]\nname = \"who\"\ntitle = \"Who am I\"\nscript = \"doors/who.js\"\nnodes = 2\n"
                            "[[door]]\nname = \"hello\"\ntitle = \"Hello\"\nscript = \"doors/hello.js\"\n"
                            "[[system]]\nname = \"East BBS\"\ntag = \"EAST\"\naddresses = [" + addresses + "]\n"
                            "secret_hash = \"" + hash + "\"\norder = \"name-first\"\n");
    }

    std::string file(const std::string& name) const { return files + "/" + name; }
    void write(const std::string& name, const std::string& text) const { std::ofstream(file(name)) << text; }

    // A linked caller's request through `port` gets the door; those with a
    // wrong secret hear why they are turned away.
    void expect_door_through(int port, BbsRun& bbs) {
        auto caller = connect_when_open(port);
        caller->send_raw(request("John", kSecret, "xtrn=who/38400"));
        ASSERT_TRUE(caller->wait_for("you are John@EAST on node 1")) << caller->screen << bbs.console();
        caller->send_raw("k");
        EXPECT_TRUE(caller->wait_for("key \"k\"")) << caller->screen;
        EXPECT_TRUE(caller->wait_closed());
        expect_told_why(port, "not the secret");
    }

    // Callers turned away through `port` hear why, every one of them: a
    // relay that gets a farewell and the close close behind an urgent byte
    // loses the farewell, some times in several.
    static void expect_told_why(int port, const std::string& secret, ClientStyle style = {}) {
        for (int i = 0; i < 8; ++i) {
            auto caller = connect_when_open(port, style);
            caller->send_raw(request("Eve", secret, "xtrn=who/38400"));
            EXPECT_TRUE(caller->wait_for("does not know your BBS")) << "caller " << i << ": " << caller->screen;
            EXPECT_TRUE(caller->wait_closed());
        }
    }
};

TEST_F(DoorLinks, TheRloginClientGetsItsDoorShowsItAndReportsItsWindowAsItChanges) {
    const std::string rlogin = find_tool("rlogin");
    if (rlogin.empty()) GTEST_SKIP() << "skipped: rlogin is not installed (Debian: rsh-redone-client)";
    // The client sends the local user as the first field and -l's as the
    // second: the caller's name first, the secret second.
    write_config("\"127.0.0.1\"");
    BbsRun bbs(inst, {"--config", "server.toml"});
    const int port = bbs.port("rlogin");
    ASSERT_GT(port, 0) << bbs.console();
    const passwd* me = getpwuid(getuid());
    ASSERT_NE(nullptr, me);
    const std::string caller = me->pw_name;

    PtyProcess term;
    term.resize(80, 25);
    RunOptions o;
    o.args = {"-l", kSecret, "-p", std::to_string(port), "127.0.0.1"};
    o.env = {"TERM=xtrn=who"};
    o.timeout_ms = 30000;
    term.start(rlogin, o);
    std::string screen = term.read_until("you are " + caller + "@EAST on node 1");
    ASSERT_NE(std::string::npos, screen.find("you are " + caller + "@EAST on node 1")) << screen << bbs.console();
    EXPECT_FALSE(bbs.wait_line("who door started for " + caller + "@EAST").empty()) << bbs.console();
    EXPECT_FALSE(bbs.wait_line("window 80x25").empty()) << "the size at the start:\n" << bbs.console();
    // The terminal's window grows, as when its user drags it wider.
    term.resize(132, 40);
    kill(term.pid(), SIGWINCH);
    EXPECT_FALSE(bbs.wait_line("window 132x40").empty()) << "the new size:\n" << bbs.console();
    std::ifstream drop(inst.path("nodes/who/node1/DOOR32.SYS"));
    std::string line;
    for (int i = 0; i < 3; ++i) std::getline(drop, line);
    EXPECT_EQ("38400\r", line) << "the terminal's speed, as the client sends it";

    term.type("k");
    screen = term.read_until("key \"k\"");
    EXPECT_NE(std::string::npos, screen.find("key \"k\"")) << screen;
    RunResult r = term.finish(15000);
    EXPECT_FALSE(r.timed_out) << "the client ends when the door does:\n" << r.out;

    // No door named: the window the client reports while its caller is at
    // the menu is the screen the door starts with.
    PtyProcess menu;
    menu.resize(80, 25);
    o.env = {"TERM=ansi"};
    menu.start(rlogin, o);
    screen = menu.read_until("Which door (1-2, Q to quit)? ");
    ASSERT_NE(std::string::npos, screen.find("Which door (1-2, Q to quit)? ")) << screen << bbs.console();
    menu.resize(100, 30);
    kill(menu.pid(), SIGWINCH);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the client sends the new size
    menu.type("1\r");
    const std::string started = bbs.wait_line(", terminal ansi");
    EXPECT_NE(std::string::npos, started.find("who door started for " + caller + "@EAST")) << bbs.console();
    EXPECT_NE(std::string::npos, started.find("screen 100x30")) << bbs.console();
    menu.type("k");
    EXPECT_FALSE(menu.finish(15000).timed_out);

    // A secret the server does not know: the client shows why and ends.
    PtyProcess other;
    o.args = {"-l", "not the secret", "-p", std::to_string(port), "127.0.0.1"};
    other.start(rlogin, o);
    r = other.finish(15000);
    EXPECT_FALSE(r.timed_out);
    EXPECT_NE(std::string::npos, r.out.find("does not know your BBS")) << r.out;
}

TEST_F(DoorLinks, BehindHaproxyTheCallersOwnAddressIsTheOneLoggedAndChecked) {
    const std::string haproxy = find_tool("haproxy");
    if (haproxy.empty()) GTEST_SKIP() << "skipped: haproxy is not installed";
    // Only the caller's own address is listed: HAProxy connects from
    // 127.0.0.1, the callers from 127.0.0.2 and 127.0.0.3.
    write_config("\"127.0.0.2\"", true);
    BbsRun bbs(inst, {"--config", "server.toml"});
    const int port = bbs.port("rlogin");
    ASSERT_GT(port, 0) << bbs.console();
    const int front = free_port();
    write(
        "haproxy.cfg",
        "defaults\n"
        "    mode tcp\n"
        "    timeout connect 5s\n"
        "    timeout client 1h\n"
        "    timeout server 1h\n"
        "listen doors\n"
        "    bind 127.0.0.1:" + std::to_string(front) + "\n"
        "    server s1 127.0.0.1:" + std::to_string(port) + " send-proxy-v2\n");
    Daemon proxy(haproxy, {"-db", "-f", file("haproxy.cfg")});
    if (std::string why = proxy.wait_listening(front); !why.empty()) GTEST_SKIP() << "skipped: " << why;

    ClientStyle from;
    from.source = "127.0.0.2";
    auto john = connect_when_open(front, from);
    john->send_raw(request("John", kSecret, "xtrn=who/38400"));
    ASSERT_TRUE(john->wait_for("you are John@EAST on node 1")) << john->screen << bbs.console();
    EXPECT_FALSE(bbs.wait_line(" is " + john->address() + " (PROXY header)").empty()) << bbs.console();

    // Callers of another address, with the right secret, are turned away.
    from.source = "127.0.0.3";
    expect_told_why(front, kSecret, from);
    EXPECT_NE(std::string::npos, bbs.wait_line(" is at no linked system's address").find(" 127.0.0.3:")) << bbs.console();

    // Past the proxy, without a header: closed unheard.
    auto direct = connect_when_open(port);
    direct->send_raw(request("John", kSecret, "xtrn=who/38400"));
    EXPECT_TRUE(direct->wait_closed());
    EXPECT_EQ("", direct->screen);
    EXPECT_FALSE(bbs.wait_line(direct->address() + " sent no PROXY header").empty()) << bbs.console();
}

TEST_F(DoorLinks, ALinkedBbsComesInThroughAnSshTunnelThatReachesOnlyTheRloginPort) {
    const std::string sshd = find_tool("sshd"), ssh = find_tool("ssh"), keygen = find_tool("ssh-keygen");
    if (sshd.empty() || ssh.empty() || keygen.empty())
        GTEST_SKIP() << "skipped: OpenSSH is not installed (Debian: openssh-server, openssh-client)";
    if (geteuid() != 0) GTEST_SKIP() << "skipped: the private sshd needs root";
    // sshd insists on its privilege separation directory, which its
    // service makes at boot.
    if (mkdir("/run/sshd", 0755) != 0 && errno != EEXIST) GTEST_SKIP() << "skipped: no /run/sshd for sshd";
    write_config("\"127.0.0.1\"");
    BbsRun bbs(inst, {"--config", "server.toml"});
    const int port = bbs.port("rlogin");
    ASSERT_GT(port, 0) << bbs.console();

    ASSERT_EQ("", run_output(keygen, {"-q", "-t", "ed25519", "-N", "", "-f", file("host_key")}));
    ASSERT_EQ("", run_output(keygen, {"-q", "-t", "ed25519", "-N", "", "-C", "east-bbs", "-f", file("east_key")}));
    std::ifstream pub(file("east_key.pub"));
    std::string key;
    std::getline(pub, key);
    // The linking BBS's key may open a tunnel to the rlogin port and do
    // nothing else.
    write("authorized_keys", "restrict,port-forwarding,permitopen=\"127.0.0.1:" + std::to_string(port) +
                                 "\",command=\"/bin/false\" " + key + "\n");
    const int ssh_port = free_port();
    write("sshd_config", "ListenAddress 127.0.0.1\n"
                         "Port " + std::to_string(ssh_port) + "\n"
                         "HostKey " + file("host_key") + "\n"
                         "PidFile " + file("sshd.pid") + "\n"
                         "AuthorizedKeysFile " + file("authorized_keys") + "\n"
                         "StrictModes no\n"
                         "UsePAM no\n"
                         "PasswordAuthentication no\n"
                         "KbdInteractiveAuthentication no\n");
    Daemon server(sshd, {"-D", "-e", "-f", file("sshd_config")});
    if (std::string why = server.wait_listening(ssh_port); !why.empty()) GTEST_SKIP() << "skipped: " << why;

    // The linking BBS's end: the rlogin port, and (not permitted) sshd's own.
    const int local = free_port(), forbidden = free_port();
    const std::vector<std::string> options = {"-F", "/dev/null", "-i", file("east_key"), "-p", std::to_string(ssh_port),
                                              "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
                                              "-o", "BatchMode=yes", "-o", "ExitOnForwardFailure=yes"};
    std::vector<std::string> args = {"-N", "-L", "127.0.0.1:" + std::to_string(local) + ":127.0.0.1:" + std::to_string(port),
                                     "-L", "127.0.0.1:" + std::to_string(forbidden) + ":127.0.0.1:" + std::to_string(ssh_port)};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("root@127.0.0.1");
    Daemon tunnel(ssh, args);
    expect_door_through(local, bbs);
    EXPECT_FALSE(bbs.wait_line("who door started for John@EAST").empty()) << bbs.console();

    auto elsewhere = connect_when_open(forbidden);
    EXPECT_TRUE(elsewhere->wait_closed());
    EXPECT_EQ("", elsewhere->screen) << "the tunnel reaches sshd itself";

    // Nor does the key run anything.
    args = options;
    args.insert(args.end(), {"root@127.0.0.1", "echo", "a shell"});
    RunOptions o;
    o.args = args;
    o.cwd = "/";
    o.timeout_ms = 15000;
    const RunResult shell = run_process(ssh, o);
    EXPECT_FALSE(shell.timed_out);
    EXPECT_EQ(std::string::npos, shell.out.find("a shell")) << shell.out;
}

TEST_F(DoorLinks, ALinkedBbsComesInOverTlsThroughStunnelsThatCheckTheServersCertificate) {
    const std::string stunnel = find_tool("stunnel4").empty() ? find_tool("stunnel") : find_tool("stunnel4");
    const std::string openssl = find_tool("openssl");
    if (stunnel.empty() || openssl.empty()) GTEST_SKIP() << "skipped: stunnel (Debian: stunnel4) or openssl is not installed";
    write_config("\"127.0.0.1\"");
    BbsRun bbs(inst, {"--config", "server.toml"});
    const int port = bbs.port("rlogin");
    ASSERT_GT(port, 0) << bbs.console();

    // The door server's self-signed certificate, and one of somebody else.
    for (const std::string name : {"doors", "other"})
        ASSERT_EQ("", run_output(openssl, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                                           "/CN=" + name + ".example", "-addext", "subjectAltName=DNS:" + name + ".example",
                                           "-keyout", file(name + ".key"), "-out", file(name + ".pem")}));
    const int tls = free_port(), local = free_port(), wrong = free_port();
    write("server.conf", "foreground = yes\n"
                         "pid =\n"
                         "[doors]\n"
                         "accept = 127.0.0.1:" + std::to_string(tls) + "\n"
                         "connect = 127.0.0.1:" + std::to_string(port) + "\n"
                         "cert = " + file("doors.pem") + "\n"
                         "key = " + file("doors.key") + "\n");
    auto client_conf = [&](int accept, const std::string& ca) {
        return "foreground = yes\n"
               "pid =\n"
               "[doors]\n"
               "client = yes\n"
               "accept = 127.0.0.1:" + std::to_string(accept) + "\n"
               "connect = 127.0.0.1:" + std::to_string(tls) + "\n"
               "verifyPeer = yes\n"
               "CAfile = " + ca + "\n";
    };
    write("client.conf", client_conf(local, file("doors.pem")));
    write("wrong.conf", client_conf(wrong, file("other.pem")));
    Daemon server(stunnel, {file("server.conf")});
    if (std::string why = server.wait_listening(tls); !why.empty()) GTEST_SKIP() << "skipped: " << why;
    Daemon client(stunnel, {file("client.conf")});
    Daemon other_client(stunnel, {file("wrong.conf")});
    expect_door_through(local, bbs);
    EXPECT_FALSE(bbs.wait_line("who door started for John@EAST").empty()) << bbs.console();

    // A client that trusts another certificate does not talk to this server.
    auto refused = connect_when_open(wrong);
    refused->send_raw(request("John", kSecret, "xtrn=who/38400"));
    EXPECT_TRUE(refused->wait_closed());
    EXPECT_EQ("", refused->screen);
}

}  // namespace
