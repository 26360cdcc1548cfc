/*
 * Supplies tests with loopback TCP ports, throwaway certificates, a TLS peer run as a child
 * process, and probes of a running process through /proc. Ports are picked by the system and read
 * back after binding, so a test takes the number from the object instead of fixing one. Setup that
 * fails throws, while waits that run out return false or -1 for the test to judge. The TLS peer
 * needs the certificate files to exist before it starts.
 */
#include "net_helpers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

// L turns its arguments into a real array before logging, so L("a", 1) logs ["a",1]; an arguments
// object would come out as {"0":"a","1":1}.
const char kNetPrelude[] =
    "var n = __n;\n"
    "function L() { n.log(JSON.stringify(Array.prototype.slice.call(arguments))); }\n";

namespace {

int64_t now_ms() {
    using namespace std::chrono;
    // The steady clock keeps deadlines right when the wall clock is changed.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// A TCP socket bound to 127.0.0.1 on a port the system picks; returns the port.
int bind_loopback(int fd) {
    // Zeroing leaves sin_port 0, which asks the system for a free port; getsockname below then
    // learns which one.
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) throw std::runtime_error("bind");
    socklen_t len = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    return ntohs(sa.sin_port);
}

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

}  // namespace

Listener::Listener(int backlog) {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    port = bind_loopback(fd);
    if (listen(fd, backlog) != 0) throw std::runtime_error("listen");
}

Listener::~Listener() { close(fd); }

int Listener::accept_one(int timeout_ms) const {
    pollfd p{fd, POLLIN, 0};
    // A timeout and a poll error both give -1, so accept4 is reached only once poll reports the
    // socket.
    if (poll(&p, 1, timeout_ms) <= 0) return -1;
    return accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
}

// The port is bound but never listened on, so connections to it are refused, and holding the
// descriptor keeps the number from going to someone else.
RefusingPort::RefusingPort() {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    port = bind_loopback(fd);
}

RefusingPort::~RefusingPort() { close(fd); }

bool net_namespace_available() {
    // The static runs the shell command once per process; later calls reuse the answer.
    static const bool ok = std::system("unshare -n true >/dev/null 2>&1") == 0;
    return ok;
}

bool wait_for_log(const TempInstall& inst, const std::string& text, int timeout_ms) {
    int64_t deadline = now_ms() + timeout_ms;
    // The log is searched before the clock is checked, so text already there succeeds even with a
    // timeout of 0.
    while (inst.log().find(text) == std::string::npos) {
        if (now_ms() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::string proc_maps(pid_t pid) { return slurp("/proc/" + std::to_string(pid) + "/maps"); }

bool sockets_close_on_exec(pid_t pid) {
    const std::string proc = "/proc/" + std::to_string(pid);
    int sockets = 0;
    for (const auto& entry : fs::directory_iterator(proc + "/fd")) {
        std::error_code ec;
        std::string target = fs::read_symlink(entry.path(), ec).string();
        // A descriptor may be closed between listing and reading its link; such entries are
        // skipped like those that aren't sockets.
        if (ec || target.rfind("socket:", 0) != 0) continue;
        ++sockets;
        std::istringstream info(slurp(proc + "/fdinfo/" + entry.path().filename().string()));
        std::string key, value;
        // The kernel prints flags in octal, hence base 8: on x86, 02000002 contains O_CLOEXEC
        // (02000000) and passes.
        while (info >> key >> value)
            if (key == "flags:" && (std::stoul(value, nullptr, 8) & O_CLOEXEC) == 0) return false;
    }
    // Finding no socket counts as failure, so the check can't pass without having tested one.
    return sockets > 0;
}

TlsFiles::TlsFiles() {
    char tmpl[] = "/tmp/qova-tls-XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
    dir = tmpl;
    const std::string key = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
    const std::string cmd =
        "cd " + dir + " && exec >/dev/null 2>&1 && "
        "openssl req -x509 " + key + "-keyout ca.key -out ca.pem -days 2 -subj /CN=Qova-Test-CA && "
        "openssl req -x509 " + key + "-keyout other.key -out other.pem -days 2 -subj /CN=Qova-Other-CA && "
        "openssl req " + key + "-keyout server.key -out server.csr -subj /CN=localhost && "
        "printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\\n' > server.ext && "
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
        "-extfile server.ext -out server.pem";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("openssl could not make the test certificates");
}

TlsFiles::~TlsFiles() {
    std::error_code ec;
    fs::remove_all(dir, ec);
}

TlsServer::TlsServer(const TlsFiles& files) {
    RunOptions o;
    o.args = {"s_server", "-accept", "127.0.0.1:0", "-cert", files.cert(), "-key", files.key()};
    o.input_pipe = true;
    proc_.start("openssl", o);
    const std::string accept = "ACCEPT 127.0.0.1:";
    if (!wait_for(accept) || !wait_for("\n")) throw std::runtime_error("s_server did not start: " + seen_);
    port_ = std::atoi(seen_.c_str() + seen_.find(accept) + accept.size());
}

void TlsServer::send_line(const std::string& line) const { write_all(proc_.in_fd(), line + "\n"); }

// Output gathers in seen_ and is not trimmed here, so text from an earlier wait matches at once.
// End of output before the text appears returns false without waiting out the time.
bool TlsServer::wait_for(const std::string& text, int timeout_ms) {
    int64_t deadline = now_ms() + timeout_ms;
    char buf[4096];
    while (seen_.find(text) == std::string::npos) {
        int left = int(deadline - now_ms());
        if (left <= 0) return false;
        pollfd p{proc_.out_fd(), POLLIN, 0};
        if (poll(&p, 1, left) <= 0) continue;
        ssize_t n = read(proc_.out_fd(), buf, sizeof buf);
        if (n <= 0) return false;
        seen_.append(buf, size_t(n));
    }
    return true;
}

void build_shared_library(const std::string& c_source, const std::string& path) {
    const std::string src = path + ".c";
    // The temporary stream closes at the end of this statement, so the source is on disk before
    // the compiler reads it.
    std::ofstream(src) << c_source;
    const std::string cmd = std::string(QOVA_CC) + " -shared -fPIC -o '" + path + "' '" + src + "'";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("could not build " + path);
    fs::remove(src);
}
