// qova-connect: hands a caller to qova through a socket, for a BBS that
// offers its caller on a temporary local TCP port instead of an inherited
// socket.
//
//     qova-connect [--host HOST] PORT DROPFILE [qova options] door.js [door arguments]
//
// It connects to HOST:PORT (127.0.0.1 unless --host names an IPv4 or IPv6
// address or a host name; PORT is a plain decimal number 1-65535), rewrites
// lines 1 and 2 of the DOOR32.SYS DROPFILE to communication type 2 and the
// new socket's descriptor, and replaces itself with the qova beside it:
//
//     qova -R -N -D<DROPFILE> [qova options] door.js [door arguments]
//
// -R because the BBS has already ended telnet on its side; -N because nobody
// watches the door's console. Exit code 1, with one line on standard error,
// when the arguments, the connection or the dropfile fail; the same line goes
// to the QOVA.LOG of that qova (unless its options include -Q), since no BBS
// shows a door's standard error to anyone.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dropfile_update.h"
#include "util/clock.h"
#include "util/fd.h"
#include "util/log_file.h"
#include "util/path.h"

namespace {

const char kUsage[] = "usage: qova-connect [--host HOST] PORT DROPFILE [qova options] door.js [door arguments]\n";

// Each address of the BBS gets this long to accept the connection.
constexpr int kConnectTimeoutMs = 10000;

// Where fail() logs: the QOVA.LOG beside this program, as qova's own;
// empty while the arguments are unknown or when they turn the log off.
std::string log_path;

[[noreturn]] void fail(const std::string& text) {
    std::fprintf(stderr, "qova-connect: %s\n", text.c_str());
    if (!log_path.empty()) log_append_line(log_path.c_str(), "qova-connect: " + text);
    std::exit(1);
}

// Whether qova's options (args[first] up to the door's path) leave its log
// on; each option is judged by its second letter, as qova judges it, and a
// later -Q or -V overrides an earlier one.
bool qova_logs(const std::vector<std::string>& args, size_t first) {
    bool on = true;
    for (size_t i = first; i < args.size(); ++i) {
        const std::string& o = args[i];
        if (o.size() < 2 || o[0] != '-') break;
        const char letter = char(o[1] & ~0x20);
        if (letter == 'Q') on = false;
        if (letter == 'V') on = true;
        if (letter == 'D' && o.size() == 2) ++i;  // -D's path is the next argument
    }
    return on;
}

// Descriptors 0-2 stay taken, so that the caller's socket never lands on one
// of them, where qova's own messages would reach the caller.
void keep_standard_descriptors() {
    for (int fd = 0; fd < 3; ++fd)
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) open("/dev/null", O_RDWR);
}

// An argument for a one-line message: bytes outside printable ASCII as \xNN.
std::string printable(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F) {
            out += char(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out;
}

// A plain decimal 1-65535 (ASCII digits only, no sign, blank or leading
// zero); -1 for anything else.
int port_number(const std::string& text) {
    if (text.empty() || text.size() > 5 || text[0] == '0') return -1;
    int port = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return -1;
        port = port * 10 + (c - '0');
    }
    return port <= 65535 ? port : -1;
}

// A connection to `addr` within kConnectTimeoutMs: a blocking socket with
// TCP_NODELAY, left open across exec for qova; -1 with errno set.
int connect_one(const addrinfo& addr) {
    // No SOCK_CLOEXEC: qova inherits this descriptor.
    const int fd = socket(addr.ai_family, addr.ai_socktype | SOCK_NONBLOCK, addr.ai_protocol);
    if (fd < 0) return -1;
    int err = 0;
    if (connect(fd, addr.ai_addr, addr.ai_addrlen) != 0) {
        err = errno;
        if (err == EINPROGRESS || err == EINTR) {
            const int64_t deadline = ticks_ms() + kConnectTimeoutMs;
            pollfd p{fd, POLLOUT, 0};
            int ready;
            do {
                const int64_t left = deadline - ticks_ms();
                ready = left > 0 ? poll(&p, 1, int(left)) : 0;
            } while (ready < 0 && errno == EINTR);
            socklen_t len = sizeof err;
            if (ready < 0) err = errno;
            else if (ready == 0) err = ETIMEDOUT;
            else if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
        }
    }
    const int one = 1;
    if (err == 0 && (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0 ||
                     setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0))
        err = errno;
    if (err != 0) {
        close_once(fd);
        errno = err;
        return -1;
    }
    return fd;
}

// A connection to `host` (an address or a name) on `port`, each address the
// name has tried in turn; -1 with `why` set.
int connect_to(const std::string& host, int port, std::string& why) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (rc != 0) {
        why = rc == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(rc);
        return -1;
    }
    int fd = -1;
    for (const addrinfo* a = found; a && fd < 0; a = a->ai_next) {
        fd = connect_one(*a);
        if (fd < 0) why = std::strerror(errno);
    }
    freeaddrinfo(found);
    return fd;
}

// This program's own directory, with a trailing "/".
std::string exe_dir() {
    const std::string dir = executable_dir();
    return dir.empty() ? "./" : dir;
}

}  // namespace

int main(int argc, char** argv) {
    keep_standard_descriptors();
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string host = "127.0.0.1";
    if (args.size() >= 2 && args[0] == "--host") {
        host = args[1];
        args.erase(args.begin(), args.begin() + 2);
    }
    if (qova_logs(args, 2)) log_path = exe_dir() + "QOVA.LOG";
    const bool help = !args.empty() && (args[0] == "-h" || args[0] == "--help");
    if (args.size() < 3 || help) {
        std::fputs(kUsage, stderr);
        // A door entry with too few arguments is a mistake to log; asking
        // for help is not.
        if (!help && !log_path.empty())
            log_append_line(log_path.c_str(), "qova-connect: " + std::string(kUsage, sizeof kUsage - 2));
        return 1;
    }
    const int port = port_number(args[0]);
    if (port < 0) fail("not a port number: " + printable(args[0]));
    // The name qova itself would make of it, so that both mean the same file.
    const std::string dropfile = expand_path(args[1]);

    std::string why;
    const int fd = connect_to(host, port, why);
    if (fd < 0) fail("cannot connect to " + printable(host) + " port " + std::to_string(port) + ": " + why);
    why = update_dropfile(dropfile, fd);
    if (!why.empty()) fail(why);

    const std::string qova = exe_dir() + "qova";
    std::vector<std::string> qova_args{qova, "-R", "-N", "-D" + dropfile};
    qova_args.insert(qova_args.end(), args.begin() + 2, args.end());
    std::vector<char*> qova_argv;
    for (std::string& a : qova_args) qova_argv.push_back(a.data());
    qova_argv.push_back(nullptr);
    execv(qova.c_str(), qova_argv.data());
    fail("cannot run " + qova + ": " + std::strerror(errno));
}
