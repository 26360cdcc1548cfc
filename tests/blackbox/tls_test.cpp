// TLS on outbound connections: `openssl s_server` with a CA made for the test
// and trusted through SSL_CERT_FILE, and stand-in libraries beside a copy of
// the executable for the texts of a missing or incomplete OpenSSL.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "harness.h"
#include "net_helpers.h"

namespace {

struct Tls : testing::Test {
    TempInstall inst;
    void SetUp() override { inst.write_file("door.js", "// door\n"); }
    void write_script(const std::string& body) { inst.write_lib(kNetPrelude + body + "\n0\n"); }
    // The trusted authorities come from cert_file alone. env(1) sets it, as
    // the test's own environment may already name another file.
    void start(Process& p, const std::string& cert_file) {
        RunOptions o;
        o.args = {"SSL_CERT_FILE=" + cert_file, "SSL_CERT_DIR=/nonexistent", inst.exe(), "door.js"};
        o.cwd = inst.dir();
        p.start("/usr/bin/env", o);
    }
    RunResult run(const std::string& cert_file) {
        Process p;
        start(p, cert_file);
        return p.finish();
    }
};

std::string P(int port) { return std::to_string(port); }

}  // namespace

TEST_F(Tls, DataBothWaysAndCloseNotify) {
    TlsFiles files;
    TlsServer server(files);
    write_script("var h = n.net_open();\n"
                 "n.net_connect(h, '127.0.0.1', " + P(server.port()) + ", 5000);\n" + R"(
L("tls", n.net_tls(h, "localhost"), n.net_error(h), n.net_tls(h, "another.example"), n.net_error(h));
L("send", n.net_send(h, "hello\n"));
L("part", n.net_recv(h, 3, 10000));
// the rest of the record is already decrypted: no wait on the socket
L("rest", n.net_poll(h, 0, false), n.net_recv(h, 0, 0));
n.net_send(h, "next\n");
L("waiting");
L("end", n.net_recv(h, 0, 10000), n.net_connected(h), n.net_error(h));
n.net_close(h);
)");
    Process p;
    start(p, files.ca());
    ASSERT_TRUE(server.wait_for("hello\n"));
    server.send_line("world");
    ASSERT_TRUE(server.wait_for("next\n"));
    ASSERT_TRUE(wait_for_log(inst, "[\"waiting\"]"));
    EXPECT_NE(std::string::npos, proc_maps(p.pid()).find("libssl.so.3"));
    server.send_line("Q");  // close notification
    RunResult r = p.finish();
    EXPECT_EQ(0, r.exit_code) << r.out;
    EXPECT_EQ("[\"tls\",true,\"\",true,\"\"]\n"
              "[\"send\",6]\n"
              "[\"part\",\"wor\"]\n"
              "[\"rest\",true,\"ld\\n\"]\n"
              "[\"waiting\"]\n"
              "[\"end\",null,false,\"\"]\n",
              inst.log());
}

TEST_F(Tls, SessionTicketsDoNotBlockAReceive) {
    // After the handshake the server sends only its session tickets: the
    // socket turns readable, but no application data follows.
    TlsFiles files;
    TlsServer server(files);
    write_script("var h = n.net_open();\n"
                 "n.net_connect(h, '127.0.0.1', " + P(server.port()) + ", 5000);\n" + R"(
L("tls", n.net_tls(h, "localhost"));
L("readable", n.net_poll(h, 5000, false));
var t = n.ticks();
var got = n.net_recv(h, 0, 0);
L("quiet", got, n.ticks() - t < 10000, n.net_connected(h));
n.net_close(h);
)");
    RunResult r = run(files.ca());
    EXPECT_EQ(0, r.exit_code) << r.out;
    EXPECT_EQ("[\"tls\",true]\n[\"readable\",true]\n[\"quiet\",\"\",true,true]\n", inst.log());
}

TEST_F(Tls, HandshakeFailures) {
    TlsFiles files;
    TlsServer server(files);
    Listener closer;  // accepts and hangs up at once
    // Each case: the host name given to net_tls, the server's port.
    write_script("var cases = [['wrong.example', " + P(server.port()) + "], ['', " + P(closer.port) + "]];\n" + R"(
for (var i = 0; i < cases.length; i++) {
  var h = n.net_open();
  n.net_connect(h, "127.0.0.1", cases[i][1], 5000);
  L(n.net_tls(h, cases[i][0]), n.net_error(h), n.net_connected(h));
  n.net_close(h);
}
)");
    Process p;
    start(p, files.ca());
    int conn = closer.accept_one();
    ASSERT_GE(conn, 0);
    close(conn);
    RunResult r = p.finish();
    EXPECT_EQ(0, r.exit_code) << r.out;
    EXPECT_EQ("[false,\"TLS handshake with wrong.example failed\",true]\n"
              "[false,\"TLS handshake with  failed\",true]\n",
              inst.log());
}

TEST_F(Tls, UntrustedAuthority) {
    TlsFiles files;
    TlsServer server(files);
    // The right host name with an authority the door does not trust fails;
    // with the right authority, an empty host name checks the chain alone.
    write_script("var port = " + P(server.port()) + ";\n" + R"(
var names = ["localhost", ""];
for (var i = 0; i < names.length; i++) {
  var h = n.net_open();
  n.net_connect(h, "127.0.0.1", port, 5000);
  L(n.net_tls(h, names[i]), n.net_error(h), n.net_connected(h), n.net_send(h, "x"));
  n.net_close(h);
}
)");
    RunResult r = run(files.other_ca());
    EXPECT_EQ(0, r.exit_code) << r.out;
    EXPECT_EQ("[false,\"TLS handshake with localhost failed\",true,1]\n"
              "[false,\"TLS handshake with  failed\",true,1]\n",
              inst.log());

    std::remove(inst.path("QOVA.LOG").c_str());
    r = run(files.ca());
    EXPECT_EQ(0, r.exit_code) << r.out;
    EXPECT_EQ("[true,\"\",true,1]\n[true,\"\",true,1]\n", inst.log());
}

// Stand-in libraries beside the executable come first on its search path.
TEST_F(Tls, MissingOpenSsl) {
    const std::string all[] = {"OPENSSL_init_ssl", "TLS_client_method", "SSL_CTX_new", "SSL_new",
                               "SSL_set_fd", "SSL_ctrl", "SSL_connect", "SSL_read", "SSL_write",
                               "SSL_pending", "SSL_get_error", "SSL_free", "SSL_shutdown",
                               "SSL_CTX_set_default_verify_paths", "SSL_CTX_set_verify", "SSL_set1_host"};
    std::string most;  // all but two: the later one in lookup order is named
    for (const std::string& name : all)
        if (name != "SSL_pending" && name != "SSL_get_error") most += "void " + name + "(void) {}\n";
    const struct {
        const char* file;
        std::string source;  // empty: a file that is not a library
        const char* want;
    } cases[] = {
        {"libssl.so.3", "", "https needs OpenSSL 3 (libssl.so.3)"},
        {"libcrypto.so.3", "", "https needs OpenSSL 3 (libssl.so.3)"},
        {"libssl.so.3", "int qova_stand_in;\n", "OpenSSL is missing SSL_set1_host"},
        {"libssl.so.3", most, "OpenSSL is missing SSL_get_error"},
    };
    Listener server;
    write_script("var h = n.net_open();\n"
                 "n.net_connect(h, '127.0.0.1', " + P(server.port) + ", 5000);\n"
                 "L(n.net_tls(h, 'localhost'), n.net_error(h), n.net_connected(h));\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        std::remove(inst.path("QOVA.LOG").c_str());
        if (c.source.empty())
            inst.write_file(c.file, "not a library\n");
        else
            build_shared_library(c.source, inst.path(c.file));
        RunResult r = inst.run({"door.js"});
        std::remove(inst.path(c.file).c_str());
        EXPECT_EQ(0, r.exit_code) << r.out;
        EXPECT_EQ("[false,\"" + std::string(c.want) + "\",true]\n", inst.log());
    }
}

TEST_F(Tls, FailedLoadIsNotRetried) {
    Listener server;
    inst.write_file("libssl.so.3", "not a library\n");
    write_script("var h = n.net_open();\n"
                 "n.net_connect(h, '127.0.0.1', " + P(server.port) + ", 5000);\n" + R"(
L("first", n.net_tls(h, "localhost"), n.net_error(h));
n.net_recv(h, 0, 10000);
L("second", n.net_tls(h, "localhost"), n.net_error(h));
)");
    Process p;
    RunOptions o;
    o.args = {"door.js"};
    o.cwd = inst.dir();
    p.start(inst.exe(), o);
    int conn = server.accept_one();
    ASSERT_GE(conn, 0);
    ASSERT_TRUE(wait_for_log(inst, "\"first\""));
    // The real library is found from now on, but the first outcome stands.
    std::remove(inst.path("libssl.so.3").c_str());
    write_all(conn, "x");
    close(conn);  // a retried load would meet the end of the stream, not hang in a handshake
    RunResult r = p.finish();
    EXPECT_EQ(0, r.exit_code) << r.out;
    EXPECT_EQ("[\"first\",false,\"https needs OpenSSL 3 (libssl.so.3)\"]\n"
              "[\"second\",false,\"https needs OpenSSL 3 (libssl.so.3)\"]\n",
              inst.log());
}
