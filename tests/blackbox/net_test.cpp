// Outbound TCP as a script sees it, against servers on 127.0.0.1 that the
// tests run themselves. Scripts report with L(...), one JSON line in QOVA.LOG.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "harness.h"
#include "net_helpers.h"

namespace {

// Every test gets a fresh install whose door.js holds only a comment; the work is done by the
// library text that write_script puts in lib/qova.js. Tests that need no conversation use
// inst.run, the others use start and play the server while the door runs.
struct Net : testing::Test {
    TempInstall inst;
    void SetUp() override { inst.write_file("door.js", "// door\n"); }
    void write_script(const std::string& body) { inst.write_lib(kNetPrelude + body + "\n0\n"); }

    // Starts the door; the test plays the server while it runs.
    void start(Process& p, const std::vector<std::string>& env = {}) {
        // Does not wait for the door, so the caller can accept and answer its connections. The
        // caller must call finish on p before it compares the log, or the last lines may not be
        // there yet.
        RunOptions o;
        o.args = {"door.js"};
        o.cwd = inst.dir();
        o.env = env;
        p.start(inst.exe(), o);
    }
};

std::string P(int port) { return std::to_string(port); }

}  // namespace

// There are 32 handles, 0 to 31, and net_open gives the lowest free one, or -1 when all are taken.
// Closing 5 twice frees just one place in the full table, so the next two opens give 5 and -1;
// closing 3 and 20 gives back 3, then 20.
TEST_F(Net, HandlesAndInvalidHandles) {
    write_script(R"(
var hs = [];
for (var i = 0; i < 33; i++) hs.push(n.net_open());
L(hs[0], hs[31], hs[32]);
n.net_close(5); n.net_close(5);
L(n.net_error(5), n.net_open(), n.net_open());
n.net_close(3); n.net_close(20);
L(n.net_open(), n.net_open());
// handle 0 gets a text; other spellings of 0 reach it, out-of-range ones do not
n.net_connect(0, "0.0.0.0", 80, 0);
L(n.net_error(0), n.net_error(4294967296), n.net_error("7"), n.net_error(0.9), n.net_error(-1), n.net_error(32));
L(n.net_connect(-1, "127.0.0.1", 1, 0), n.net_tls(32, "x"), n.net_send(40, "x"), n.net_recv(40, 0, 0),
  n.net_poll(40, 0, false), n.net_connected(40), n.net_close(40));
// open but never connected
L(n.net_error(1), n.net_tls(1, "x"), n.net_error(1), n.net_send(1, ""), n.net_send(1, "x"), n.net_recv(1, 0, 0),
  n.net_poll(1, 0, true), n.net_connected(1));
)");
    RunResult r = inst.run({"door.js"});
    EXPECT_EQ(0, r.exit_code) << r.out;
    EXPECT_EQ("[0,31,-1]\n"
              "[\"invalid socket\",5,-1]\n"
              "[3,20]\n"
              "[\"Unable to resolve 0.0.0.0\",\"Unable to resolve 0.0.0.0\",\"Unable to resolve 0.0.0.0\","
              "\"Unable to resolve 0.0.0.0\",\"invalid socket\",\"invalid socket\"]\n"
              "[false,false,-1,null,false,false,null]\n"
              "[\"\",false,\"\",-1,-1,null,false,false]\n",
              inst.log());
}

TEST_F(Net, SendReceivePollAndPeerClose) {
    Listener server;
    write_script(R"(
var h = n.net_open();
L("connect", n.net_connect(h, "127.0.0.1", PORT, 5000), n.net_connected(h), n.net_error(h));
L("idle", n.net_recv(h, 0, 50), n.net_poll(h, 0, false), n.net_poll(h, 5000, true), n.net_connected(h));
L("send", n.net_send(h, "go\u00e9\u20ac"), n.net_send(h, ""));
L("poll", n.net_poll(h, 10000, false));
var t = Date.now(); while (Date.now() - t < 300) {}  // let the whole answer arrive
var sizes = [], max = [0, 100000, -5, 7];
for (var i = 0; i < max.length; i++) sizes.push(n.net_recv(h, max[i], 1000).length);
L("sizes", sizes);
n.net_send(h, "bytes");
var b = n.net_recv(h, 0, 10000), codes = [];
for (var i = 0; i < b.length; i++) codes.push(b.charCodeAt(i));
L("bytes", codes);
L("waiting");
L("closed", n.net_poll(h, 10000, false), n.net_recv(h, 0, 1000), n.net_connected(h), n.net_error(h),
  n.net_send(h, "x"), n.net_recv(h, 0, 0));
)");
    std::string lib = inst.read_file("lib/qova.js");
    // The script is a raw string, so the port is patched in afterwards. Only the first PORT is
    // replaced: the word must occur once in the body and not at all in the prelude.
    lib.replace(lib.find("PORT"), 4, P(server.port));
    inst.write_lib(lib);

    Process p;
    start(p);
    int conn = server.accept_one();
    ASSERT_GE(conn, 0);
    // Characters above U+00FF travel as "?".
    EXPECT_EQ(std::string("go\xE9?"), read_until(conn, std::string("go\xE9?")));
    // The limits 0, 100000 and -5 all mean 16384 bytes at most, so 40000 bytes arrive as 16384,
    // 16384 and 40000 - 32768 = 7232. The fourth read finds nothing left, waits its second and
    // gives an empty string.
    write_all(conn, std::string(40000, 'a'));
    EXPECT_EQ("bytes", read_until(conn, "bytes"));
    // Sent only after "bytes" has come in, when the door has finished its size reads; earlier,
    // these three bytes could end up in one of them. The explicit length keeps the zero byte,
    // which would otherwise end the string.
    write_all(conn, std::string("\xE9\x00\xFF", 3));
    ASSERT_TRUE(wait_for_log(inst, "[\"waiting\"]"));
    // A plain connection leaves OpenSSL unloaded; our sockets do not leak into commands.
    EXPECT_EQ(std::string::npos, proc_maps(p.pid()).find("libssl")) << proc_maps(p.pid());
    EXPECT_TRUE(sockets_close_on_exec(p.pid()));
    // Until here the door sits in its 10-second poll, which keeps the process alive for the two
    // checks above. The close ends that poll: it reports true, the read gives null instead of an
    // empty string, and the error text stays empty because a peer's close is no failure.
    close(conn);
    RunResult r = p.finish();
    EXPECT_EQ(0, r.exit_code) << r.out;
    EXPECT_EQ("[\"connect\",true,true,\"\"]\n"
              "[\"idle\",\"\",false,true,true]\n"
              "[\"send\",4,0]\n"
              "[\"poll\",true]\n"
              "[\"sizes\",[16384,16384,7232,0]]\n"
              "[\"bytes\",[233,0,255]]\n"
              "[\"waiting\"]\n"
              "[\"closed\",true,null,false,\"\",-1,null]\n",
              inst.log());
}

// The first send after the peer has closed can still succeed, because the kernel takes the byte
// before the peer's reset comes back. The script therefore repeats it every 20 ms, up to 200
// times, until a send gives -1; from then on the handle counts as unconnected.
TEST_F(Net, SendToAClosedPeerFails) {
    Listener server;
    write_script(R"(
var h = n.net_open();
n.net_connect(h, "127.0.0.1", PORT, 5000);
n.net_poll(h, 10000, false);  // the server has closed
var r, tries = 0;
do {
  r = n.net_send(h, "x");
  var t = Date.now(); while (Date.now() - t < 20) {}
} while (r > 0 && ++tries < 200);
L(r, n.net_error(h), n.net_connected(h), n.net_send(h, "x"));
)");
    std::string lib = inst.read_file("lib/qova.js");
    lib.replace(lib.find("PORT"), 4, P(server.port));
    inst.write_lib(lib);
    Process p;
    start(p);
    int conn = server.accept_one();
    ASSERT_GE(conn, 0);
    close(conn);
    RunResult r = p.finish();
    EXPECT_EQ(0, r.exit_code) << r.out;
    EXPECT_EQ("[-1,\"send failed\",false,-1]\n", inst.log());
}

// Ports are taken modulo 65536, and the error text shows the reduced number. With a refused port
// of 40000, both 105536 and -25536 end up at 40000, so all three attempts must be refused.
TEST_F(Net, ConnectFailuresAndPortWrap) {
    RefusingPort refused;
    // Nobody accepts on this listener: the kernel completes the connection from the backlog, which
    // is enough for net_connect to succeed.
    Listener open;
    const std::string rp = P(refused.port);
    write_script("var h = n.net_open();\n"
                 "L(n.net_connect(h, '127.0.0.1', " + rp + ", 5000), n.net_error(h));\n"
                 "L(n.net_connect(h, '127.0.0.1', " + rp + " + 65536, 5000), n.net_error(h));\n"
                 "L(n.net_connect(h, '127.0.0.1', " + rp + " - 65536, 5000), n.net_connected(h));\n"
                 // A success keeps the text of the failure before it; localhost comes from the hosts file.
                 "L(n.net_connect(h, 'localhost', " + P(open.port) + ", 5000), n.net_connected(h), n.net_error(h));\n"
                 // A failure before a new descriptor is made keeps the connection as it was.
                 "L(n.net_connect(h, '0.0.0.0', 1, 0), n.net_connected(h), n.net_error(h));\n");
    RunResult r = inst.run({"door.js"});
    EXPECT_EQ(0, r.exit_code) << r.out;
    const std::string unable = "\"Unable to connect to 127.0.0.1:" + rp + "\"";
    EXPECT_EQ("[false," + unable + "]\n"
              "[false," + unable + "]\n"
              "[false,false]\n"
              "[true,true," + unable + "]\n"
              "[false,true,\"Unable to resolve 0.0.0.0\"]\n",
              inst.log());
}

TEST_F(Net, ConnectTimesOut) {
    // A listener whose queue is full lets further connection attempts hang.
    Listener full(0);
    std::vector<int> fillers;
    bool pending = false;
    for (int i = 0; i < 16 && !pending; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(uint16_t(full.port));
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The result says nothing yet, since a non-blocking connect normally reports that it is in
        // progress. The poll below decides: a socket not writable within 200 ms is still waiting,
        // so the queue is full and the loop stops.
        connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        fillers.push_back(fd);
        pollfd pfd{fd, POLLOUT, 0};
        pending = poll(&pfd, 1, 200) == 0;
    }
    if (!pending) {
        for (int fd : fillers) close(fd);
        GTEST_SKIP() << "this system completes every connection to a full listener";
    }
    const std::string port = P(full.port);
    write_script("var h = n.net_open();\n"
                 "L(n.net_connect(h, '127.0.0.1', " + port + ", 300), n.net_error(h), n.net_connected(h));\n"
                 "L(n.net_connect(h, '127.0.0.1', " + port + ", 0), n.net_error(h));\n");
    RunResult r = inst.run({"door.js"});
    // The fillers stay open until the door has ended, so both of its attempts meet the same full
    // queue.
    for (int fd : fillers) close(fd);
    EXPECT_EQ(0, r.exit_code) << r.out;
    const std::string unable = "\"Unable to connect to 127.0.0.1:" + port + "\"";
    EXPECT_EQ("[false," + unable + ",false]\n[false," + unable + "]\n", inst.log());
}

TEST_F(Net, ReconnectReleasesTheEarlierConnection) {
    Listener server;
    const std::string port = P(server.port);
    write_script("var h = n.net_open();\n"
                 "L(n.net_connect(h, '127.0.0.1', " + port + ", 5000));\n"
                 "L(n.net_connect(h, '127.0.0.1', " + port + ", 5000), n.net_send(h, 'second'));\n"
                 "n.net_recv(h, 0, 10000);\n");
    Process p;
    start(p);
    // Connections are accepted in the order they were made, so the first one belongs to the call
    // that the second net_connect replaces.
    int first = server.accept_one();
    int second = server.accept_one();
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    EXPECT_EQ("second", read_until(second, "second"));
    // The first connection ends as soon as the handle moves on.
    char c;
    pollfd pfd{first, POLLIN, 0};
    // The door is still waiting in net_recv on the second connection, so an end of stream here
    // comes from the reconnect and not from the process ending. Closing the second connection
    // below then releases the door.
    ASSERT_EQ(1, poll(&pfd, 1, 10000));
    EXPECT_EQ(0, read(first, &c, 1));
    close(first);
    close(second);
    RunResult r = p.finish();
    EXPECT_EQ(0, r.exit_code) << r.out;
    EXPECT_EQ("[true]\n[true,6]\n", inst.log());
}

// Names that must not resolve run in a network namespace of their own, so
// no query can leave the machine; its loopback is down, so connects to an
// address fail at once.
TEST_F(Net, ResolutionInAnIsolatedNetwork) {
    if (!net_namespace_available()) GTEST_SKIP() << "unshare -n is not permitted here";
    write_script(R"(
var hosts = ["no-such-host.invalid", "0.0.0.0", "::1", "256.0.0.1", "1.2.3.4.5", "127.0.0.1.", "0127.0.0.1",
             "127.1", "0x7f.0.0.1", "", "127.0.0.1\u0000x", "127.000.000.001", "localhost"];
for (var i = 0; i < hosts.length; i++) {
  var h = n.net_open();
  L(n.net_connect(h, hosts[i], 80, 1000), n.net_error(h));
  n.net_close(h);
}
var h = n.net_open();
L(n.net_connect(h), n.net_error(h));
)");
    RunOptions o;
    // The -n belongs to unshare, which then runs the executable with door.js as its argument.
    o.args = {"-n", inst.exe(), "door.js"};
    o.cwd = inst.dir();
    Process p;
    p.start("/usr/bin/unshare", o);
    RunResult r = p.finish();
    EXPECT_EQ(0, r.exit_code) << r.out;
    EXPECT_EQ("[false,\"Unable to resolve no-such-host.invalid\"]\n"
              "[false,\"Unable to resolve 0.0.0.0\"]\n"
              "[false,\"Unable to resolve ::1\"]\n"
              "[false,\"Unable to resolve 256.0.0.1\"]\n"
              "[false,\"Unable to resolve 1.2.3.4.5\"]\n"
              "[false,\"Unable to resolve 127.0.0.1.\"]\n"
              "[false,\"Unable to resolve 0127.0.0.1\"]\n"
              "[false,\"Unable to resolve 127.1\"]\n"
              "[false,\"Unable to resolve 0x7f.0.0.1\"]\n"
              "[false,\"Unable to resolve \"]\n"
              "[false,\"Unable to resolve 127.0.0.1\\u0000x\"]\n"
              "[false,\"connect failed\"]\n"
              "[false,\"connect failed\"]\n"
              "[false,\"Unable to resolve undefined\"]\n",
              inst.log());
}
