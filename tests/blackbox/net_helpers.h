#pragma once
// Servers on 127.0.0.1 for the network tests: plain listeners driven by the
// test itself, and `openssl s_server` with a throw-away CA made at test time.
#include <sys/types.h>

#include <string>

#include "harness.h"

// Lines a test script logs with L(...) appear in QOVA.LOG as JSON arrays.
extern const char kNetPrelude[];

// A listening TCP socket on 127.0.0.1 with a port of the system's choice.
struct Listener {
    explicit Listener(int backlog = 16);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    // The next connection, or -1 when none comes within timeout_ms.
    int accept_one(int timeout_ms = 10000) const;
    int fd = -1;
    int port = 0;
};

// A port on 127.0.0.1 that is bound but not listening: connects are refused.
struct RefusingPort {
    RefusingPort();
    ~RefusingPort();
    int fd = -1;
    int port = 0;
};

// True when `unshare -n` can give a child a network namespace of its own
// (only a loopback that is down: no query can leave the machine).
bool net_namespace_available();

// Waits until QOVA.LOG of `inst` holds `text`; false after timeout_ms.
bool wait_for_log(const TempInstall& inst, const std::string& text, int timeout_ms = 10000);
// The library paths mapped into process `pid`.
std::string proc_maps(pid_t pid);
// True when every socket descriptor of process `pid` is close-on-exec and
// there is at least one.
bool sockets_close_on_exec(pid_t pid);

// A throw-away CA with a certificate for localhost/127.0.0.1, and a second
// CA that signed nothing the server shows.
struct TlsFiles {
    TlsFiles();
    ~TlsFiles();
    std::string dir;
    std::string ca() const { return dir + "/ca.pem"; }
    std::string other_ca() const { return dir + "/other.pem"; }
    std::string cert() const { return dir + "/server.pem"; }
    std::string key() const { return dir + "/server.key"; }
};

// `openssl s_server` on 127.0.0.1: what it receives appears on its output,
// a line written to its input goes to the client ("Q" closes the connection
// with a close notification and ends the server).
class TlsServer {
public:
    explicit TlsServer(const TlsFiles& files);
    TlsServer(const TlsServer&) = delete;
    TlsServer& operator=(const TlsServer&) = delete;
    int port() const { return port_; }
    void send_line(const std::string& line) const;
    // True once the server's output holds `text` (within timeout_ms).
    bool wait_for(const std::string& text, int timeout_ms = 10000);

private:
    Process proc_;
    int port_ = 0;
    std::string seen_;
};

// Builds a shared library from C source with the system's C compiler.
void build_shared_library(const std::string& c_source, const std::string& path);
