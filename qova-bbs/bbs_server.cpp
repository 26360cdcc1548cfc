#include "bbs_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "charset.h"
#include "door32.h"
#include "door_process.h"
#include "telnet_negotiation.h"
#include "util/clock.h"
#include "util/fd.h"

namespace {

// How long a caller's client may take to answer the opening negotiation.
// A client that speaks no telnet at all gets the door after this wait.
constexpr int64_t kNegotiationMs = 500;
// A door still running this long after its caller dropped is sent SIGHUP,
// and SIGKILL as long again after that.
constexpr int64_t kDropGraceMs = 5000;
// Ctrl-C sends SIGHUP to the running doors and SIGKILL after this long.
constexpr int64_t kStopGraceMs = 3000;
// A connection being closed has its last input read (and dropped) this long,
// so unread input does not turn the close into a reset that loses output.
constexpr int64_t kLingerMs = 2000;
// A failing accept (no descriptors left) is retried after this long.
constexpr int64_t kAcceptPauseMs = 1000;
// How long a caller may take to type a name at the login prompt.
constexpr int64_t kLoginMs = 120000;
constexpr size_t kNameMax = 30;
// A translated call holds at most this much in either direction before it
// stops reading that side, so a slow caller slows the door down.
constexpr size_t kRelayMax = 65536;
// The door's last output reaches the caller within this long after it ends.
constexpr int64_t kFlushMs = 2000;

const char kBusyText[] = "\r\nSorry, all %d nodes are busy. Please call again later.\r\n";
const char kDoorFailedText[] = "\r\nSorry, the door could not be started.\r\n";
const char kStoppingText[] = "\r\nThe BBS is shutting down. Goodbye.\r\n";
const char kLoginPrompt[] = "\r\nWhat is your name? ";
const char kLoginTimeout[] = "\r\nNo name given. Goodbye.\r\n";

// One line on the console, stamped with the local time.
[[gnu::format(printf, 1, 2)]] void say(const char* fmt, ...) {
    time_t t = time(nullptr);
    tm local;
    localtime_r(&t, &local);
    char stamp[16];
    strftime(stamp, sizeof stamp, "%H:%M:%S", &local);
    std::printf("%s ", stamp);
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stdout, fmt, ap);
    va_end(ap);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::string peer_text(const sockaddr_storage& a) {
    char host[INET6_ADDRSTRLEN] = "?";
    if (a.ss_family == AF_INET) {
        auto* in = reinterpret_cast<const sockaddr_in*>(&a);
        inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
        return std::string(host) + ":" + std::to_string(ntohs(in->sin_port));
    }
    auto* in6 = reinterpret_cast<const sockaddr_in6*>(&a);
    inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
    return "[" + std::string(host) + "]:" + std::to_string(ntohs(in6->sin6_port));
}

// Sends what the socket takes now; telnet replies and notices are a few
// bytes on a fresh connection, so nothing is ever left over in practice.
void send_now(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = send_retry(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n <= 0) return;
        bytes.remove_prefix(size_t(n));
    }
}

bool write_file(const std::string& path, const std::string& text) {
    const int fd = open_retry(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    const bool written = write_all(fd, text);
    return close(fd) == 0 && written;
}

std::string signal_name(int sig) {
    const char* abbrev = sigabbrev_np(sig);
    return abbrev ? "SIG" + std::string(abbrev) : std::to_string(sig);
}

// Sends all of `bytes` within `ms`, waiting while the socket is full; the
// rest is dropped when the caller does not take it in time.
void send_within(int fd, std::string_view bytes, int64_t ms) {
    const int64_t until = ticks_ms() + ms;
    while (!bytes.empty()) {
        ssize_t n = send_retry(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            bytes.remove_prefix(size_t(n));
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return;
        const int64_t left = until - ticks_ms();
        if (left <= 0) return;
        pollfd p{fd, POLLOUT, 0};
        poll(&p, 1, int(left));
    }
}

// Sends what the socket takes now from the front of `pending`; false when
// the socket has failed.
bool send_some(int fd, std::string& pending) {
    while (!pending.empty()) {
        ssize_t n = send_retry(fd, pending.data(), pending.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            pending.erase(0, size_t(n));
            continue;
        }
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    return true;
}

enum class NodeState { Free, Negotiating, LoggingIn, Running };

struct Node {
    int number = 0;
    NodeState state = NodeState::Free;
    int fd = -1;
    std::string peer;
    TelnetNegotiation telnet;
    int64_t deadline = 0;    // negotiating: when the door starts regardless
    pid_t pid = -1;
    int64_t started = 0;
    bool caller_gone = false;
    int64_t hangup_at = 0;   // running, caller gone: when to signal the door next
    int hangup_signals = 0;  // signals sent so far (SIGHUP, then SIGKILL)
    std::string user;        // the name in the dropfile
    bool utf8 = false;       // the caller's terminal gets UTF-8
    int login_telnet = 0;    // telnet state of the login prompt's input
    std::string typed;       // the name typed so far (CP437)
    // A translated call: the door gets one end of a socket pair, the BBS
    // relays between its end and the caller.
    int door_fd = -1;
    Cp437ToUtf8 to_utf8;
    Utf8ToCp437 to_cp437;
    std::string to_caller;
    std::string to_door;
};

// A connection whose call is over, read until the caller closes it too.
struct Closing {
    int fd;
    int64_t until;
};

class Server {
public:
    explicit Server(const BbsConfig& cfg) : cfg_(cfg), nodes_(size_t(cfg.options.nodes)) {
        for (size_t i = 0; i < nodes_.size(); ++i) nodes_[i].number = int(i) + 1;
    }
    int run();

private:
    bool open_listener();
    void accept_callers();
    void free_before_door(Node& n);
    void on_negotiation_input(Node& n);
    void negotiated(Node& n);
    void on_login_input(Node& n);
    void start_door(Node& n);
    void relay_from_caller(Node& n);
    void relay_from_door(Node& n);
    void close_door_end(Node& n);
    bool spawn(Node& n, const std::string& dir, int socket);
    void on_caller_gone(Node& n);
    void reap();
    void end_call(Node& n);
    void close_gently(int fd);
    void begin_stop();
    void kill_all_doors();
    int64_t next_timeout(int64_t now) const;
    void run_timers(int64_t now);
    bool any_running() const;

    const BbsConfig& cfg_;
    std::vector<Node> nodes_;
    std::vector<Closing> closing_;
    int listen_fd_ = -1;
    int signal_fd_ = -1;
    int devnull_ = -1;
    bool stopping_ = false;
    int64_t stop_deadline_ = 0;
    int64_t accept_paused_until_ = 0;
};

bool Server::open_listener() {
    const BbsOptions& o = cfg_.options;
    sockaddr_storage addr{};
    socklen_t len;
    int family;
    if (inet_pton(AF_INET, o.address.c_str(), &reinterpret_cast<sockaddr_in*>(&addr)->sin_addr) == 1) {
        auto* in = reinterpret_cast<sockaddr_in*>(&addr);
        in->sin_family = family = AF_INET;
        in->sin_port = htons(uint16_t(o.port));
        len = sizeof *in;
    } else {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&addr);
        inet_pton(AF_INET6, o.address.c_str(), &in6->sin6_addr);
        in6->sin6_family = family = AF_INET6;
        in6->sin6_port = htons(uint16_t(o.port));
        len = sizeof *in6;
    }
    listen_fd_ = socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int one = 1;
    // A restarted BBS can listen again at once, past the last calls' TIME_WAIT.
    if (listen_fd_ < 0 || setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(listen_fd_, 16) != 0) {
        std::fprintf(stderr, "qova-bbs: cannot listen on %s port %d: %s\n", o.address.c_str(), o.port,
                     strerror(errno));
        return false;
    }
    sockaddr_storage bound{};
    socklen_t blen = sizeof bound;
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&bound), &blen);
    std::printf("qova-bbs %s listening on %s with %d node%s; door %s\n", kBbsVersion, peer_text(bound).c_str(),
                o.nodes, o.nodes == 1 ? "" : "s", cfg_.door.c_str());
    std::printf("Node directories in %s; Ctrl-C stops.\n", cfg_.nodes_dir.c_str());
    std::fflush(stdout);
    return true;
}

void Server::accept_callers() {
    for (;;) {
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        int fd = accept4(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                say("cannot accept a caller: %s", strerror(errno));
                accept_paused_until_ = ticks_ms() + kAcceptPauseMs;
            }
            return;
        }
        std::string peer = peer_text(addr);
        Node* free_node = nullptr;
        for (Node& n : nodes_) {
            if (n.state == NodeState::Free) {
                free_node = &n;
                break;
            }
        }
        if (!free_node) {
            char text[sizeof kBusyText + 16];
            std::snprintf(text, sizeof text, kBusyText, cfg_.options.nodes);
            send_now(fd, text);
            say("busy %s turned away: all %d nodes in use", peer.c_str(), cfg_.options.nodes);
            close_gently(fd);
            continue;
        }
        Node& n = *free_node;
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // keys echo at once
        n.state = NodeState::Negotiating;
        n.fd = fd;
        n.peer = peer;
        n.telnet = TelnetNegotiation();
        n.caller_gone = false;
        n.hangup_at = 0;
        n.hangup_signals = 0;
        n.user = cfg_.options.user;
        n.utf8 = false;
        n.login_telnet = 0;
        n.typed.clear();
        n.to_utf8 = Cp437ToUtf8();
        n.to_cp437 = Utf8ToCp437();
        n.to_caller.clear();
        n.to_door.clear();
        n.deadline = ticks_ms() + kNegotiationMs;
        say("node %d %s connected", n.number, n.peer.c_str());
        send_now(fd, n.telnet.start());
    }
}

// A caller gone before the door started: the node is free again.
void Server::free_before_door(Node& n) {
    say("node %d %s hung up before the door started", n.number, n.peer.c_str());
    shutdown(n.fd, SHUT_RDWR);
    close(n.fd);
    n.fd = -1;
    n.state = NodeState::Free;
}

void Server::on_negotiation_input(Node& n) {
    char buf[4096];
    ssize_t got = recv(n.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (got <= 0) {
        free_before_door(n);
        return;
    }
    send_now(n.fd, n.telnet.receive(std::string_view(buf, size_t(got))));
    if (n.telnet.settled()) negotiated(n);
}

void Server::negotiated(Node& n) {
    const BbsCharset cs = cfg_.options.charset;
    n.utf8 = cs == BbsCharset::Utf8 || (cs == BbsCharset::Auto && terminal_wants_utf8(n.telnet.terminal()));
    if (!cfg_.options.login) {
        start_door(n);
        return;
    }
    n.state = NodeState::LoggingIn;
    n.deadline = ticks_ms() + kLoginMs;
    send_now(n.fd, kLoginPrompt);
}

void Server::on_login_input(Node& n) {
    char buf[512];
    ssize_t got = recv(n.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (got <= 0) {
        free_before_door(n);
        return;
    }
    const std::string_view bytes(buf, size_t(got));
    send_now(n.fd, n.telnet.receive(bytes));  // late answers to the negotiation
    std::string keys = telnet_data(n.login_telnet, bytes);
    if (n.utf8) {
        std::string cp;
        n.to_cp437.feed(keys, cp);
        keys = cp;
    }
    std::string echo;
    for (char c : keys) {
        const unsigned char b = static_cast<unsigned char>(c);
        if (b == '\r' || b == '\n') {
            size_t first = n.typed.find_first_not_of(' ');
            if (first == std::string::npos) continue;  // nothing typed yet (or the LF of CR LF)
            size_t last = n.typed.find_last_not_of(' ');
            n.user = n.typed.substr(first, last - first + 1);
            send_now(n.fd, echo + "\r\n");
            say("node %d %s logged in as %s", n.number, n.peer.c_str(), n.user.c_str());
            n.to_cp437 = Utf8ToCp437();
            start_door(n);
            return;
        }
        if (b == 0x08 || b == 0x7F) {
            if (!n.typed.empty()) {
                n.typed.pop_back();
                echo += "\b \b";
            }
        } else if (b >= 0x20 && b != 0xFF && n.typed.size() < kNameMax) {
            n.typed += c;
            if (n.utf8) n.to_utf8.feed(std::string_view(&c, 1), echo);
            else echo += c;
        }
    }
    send_now(n.fd, echo);
}

void Server::start_door(Node& n) {
    std::string dir = cfg_.nodes_dir + "/node" + std::to_string(n.number);
    // A caller who gets UTF-8 is relayed: the door talks CP437 to our end.
    int pair[2] = {-1, -1};
    bool ready = !n.utf8 || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0;
    const int door_socket = n.utf8 ? pair[1] : n.fd;
    n.door_fd = pair[0];
    Door32Caller caller{door_socket, n.user, cfg_.options.level, cfg_.options.minutes, n.number};
    ready = ready && (mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST) &&
            write_file(dir + "/DOOR32.SYS", door32_text(caller));
    if (!ready || !spawn(n, dir, door_socket)) {
        say("node %d %s cannot start the door in %s: %s", n.number, n.peer.c_str(), dir.c_str(), strerror(errno));
        if (pair[1] >= 0) close(pair[1]);
        send_now(n.fd, kDoorFailedText);
        end_call(n);
        return;
    }
    if (pair[1] >= 0) close(pair[1]);
    const TelnetNegotiation& t = n.telnet;
    std::string screen = t.columns() > 0 && t.rows() > 0
                             ? std::to_string(t.columns()) + "x" + std::to_string(t.rows())
                             : std::string("size not reported");
    std::string terminal = t.terminal().empty() ? "" : ", terminal " + t.terminal();
    std::string note = !t.settled()  ? ", telnet negotiation unanswered"
                       : !t.echo_on() ? ", client kept its own echo"
                                      : "";
    say("node %d %s door started, pid %d, screen %s%s%s, %s", n.number, n.peer.c_str(), int(n.pid), screen.c_str(),
        terminal.c_str(), note.c_str(), n.utf8 ? "UTF-8" : "CP437");
}

bool Server::spawn(Node& n, const std::string& dir, int socket) {
    int log_fd = open((dir + "/door.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (log_fd < 0) return false;
    DoorLaunch launch;
    launch.argv = {cfg_.host, "-D", dir + "/DOOR32.SYS", cfg_.door};
    launch.argv.insert(launch.argv.end(), cfg_.options.door_args.begin(), cfg_.options.door_args.end());
    launch.dir = dir;
    launch.socket = socket;
    launch.stdin_fd = devnull_;
    launch.output_fd = log_fd;
    pid_t pid = launch_door(launch);
    int saved = errno;
    close(log_fd);
    if (pid < 0) {
        errno = saved;
        return false;
    }
    n.pid = pid;
    n.started = ticks_ms();
    n.state = NodeState::Running;
    return true;
}

void Server::close_door_end(Node& n) {
    if (n.door_fd >= 0) close(n.door_fd);
    n.door_fd = -1;
    n.to_door.clear();
}

void Server::relay_from_caller(Node& n) {
    char buf[4096];
    ssize_t got = recv(n.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (got <= 0) {
        on_caller_gone(n);
        return;
    }
    n.to_cp437.feed(std::string_view(buf, size_t(got)), n.to_door);
    if (!send_some(n.door_fd, n.to_door)) close_door_end(n);
}

void Server::relay_from_door(Node& n) {
    char buf[4096];
    ssize_t got = recv(n.door_fd, buf, sizeof buf, MSG_DONTWAIT);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (got <= 0) {
        close_door_end(n);  // the door is ending; the reap sends the rest
        return;
    }
    n.to_utf8.feed(std::string_view(buf, size_t(got)), n.to_caller);
    if (!send_some(n.fd, n.to_caller)) on_caller_gone(n);
}

void Server::on_caller_gone(Node& n) {
    // The door's end of a relay sees the hang-up as the end of its stream.
    close_door_end(n);
    n.to_caller.clear();
    if (n.caller_gone) return;
    n.caller_gone = true;
    n.hangup_at = ticks_ms() + kDropGraceMs;
    say("node %d %s caller dropped", n.number, n.peer.c_str());
}

void Server::reap() {
    for (;;) {
        int status = 0;
        pid_t pid = waitpid(-1, &status, WNOHANG);
        if (pid <= 0) return;
        for (Node& n : nodes_) {
            if (n.state != NodeState::Running || n.pid != pid) continue;
            // A door that ended because its caller dropped may be reaped
            // before the hang-up itself was seen; show it first all the same.
            pollfd p{n.fd, POLLRDHUP, 0};
            if (!n.caller_gone && poll(&p, 1, 0) > 0) on_caller_gone(n);
            long secs = long((ticks_ms() - n.started + 500) / 1000);
            std::string dir = cfg_.nodes_dir + "/node" + std::to_string(n.number);
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
                say("node %d %s exit code 0 after %ld s", n.number, n.peer.c_str(), secs);
            } else if (WIFEXITED(status)) {
                say("node %d %s exit code %d after %ld s; see %s/door.log", n.number, n.peer.c_str(),
                    WEXITSTATUS(status), secs, dir.c_str());
            } else {
                say("node %d %s door killed by %s after %ld s; see %s/door.log", n.number, n.peer.c_str(),
                    signal_name(WTERMSIG(status)).c_str(), secs, dir.c_str());
            }
            n.pid = -1;
            end_call(n);
        }
    }
}

void Server::end_call(Node& n) {
    // A relayed door's last output: what is still in the pair, then to the caller.
    if (n.door_fd >= 0 && !n.caller_gone) {
        char buf[4096];
        ssize_t got;
        while ((got = recv(n.door_fd, buf, sizeof buf, MSG_DONTWAIT)) > 0)
            n.to_utf8.feed(std::string_view(buf, size_t(got)), n.to_caller);
    }
    if (!n.to_caller.empty() && !n.caller_gone) send_within(n.fd, n.to_caller, kFlushMs);
    n.to_caller.clear();
    close_door_end(n);
    close_gently(n.fd);
    n.fd = -1;
    n.state = NodeState::Free;
}

void Server::close_gently(int fd) {
    if (stopping_) {
        send_now(fd, kStoppingText);
        shutdown(fd, SHUT_RDWR);
        close(fd);
        return;
    }
    // The end of output reaches the caller first; then its last input is read.
    shutdown(fd, SHUT_WR);
    closing_.push_back({fd, ticks_ms() + kLingerMs});
}

void Server::begin_stop() {
    stopping_ = true;
    stop_deadline_ = ticks_ms() + kStopGraceMs;
    close(listen_fd_);
    listen_fd_ = -1;
    int running = 0;
    for (Node& n : nodes_) {
        if (n.state == NodeState::Negotiating || n.state == NodeState::LoggingIn) {
            end_call(n);
        } else if (n.state == NodeState::Running) {
            signal_door(n.pid, SIGHUP);
            ++running;
        }
    }
    for (const Closing& c : closing_) {
        shutdown(c.fd, SHUT_RDWR);
        close(c.fd);
    }
    closing_.clear();
    say("stopping; %d door%s running", running, running == 1 ? "" : "s");
}

void Server::kill_all_doors() {
    for (Node& n : nodes_) {
        if (n.state != NodeState::Running) continue;
        signal_door(n.pid, SIGKILL);
        int status;
        while (waitpid(n.pid, &status, 0) < 0 && errno == EINTR) {
        }
        say("node %d %s door killed by SIGKILL", n.number, n.peer.c_str());
        n.pid = -1;
        end_call(n);
    }
}

bool Server::any_running() const {
    for (const Node& n : nodes_)
        if (n.state == NodeState::Running) return true;
    return false;
}

int64_t Server::next_timeout(int64_t now) const {
    int64_t next = -1;
    auto consider = [&](int64_t at) {
        if (at > 0 && (next < 0 || at < next)) next = at;
    };
    for (const Node& n : nodes_) {
        if (n.state == NodeState::Negotiating || n.state == NodeState::LoggingIn) consider(n.deadline);
        if (n.state == NodeState::Running && n.caller_gone) consider(n.hangup_at);
    }
    for (const Closing& c : closing_) consider(c.until);
    if (stopping_) consider(stop_deadline_);
    if (!stopping_ && accept_paused_until_ > now) consider(accept_paused_until_);
    return next < 0 ? -1 : std::max<int64_t>(0, next - now);
}

void Server::run_timers(int64_t now) {
    for (Node& n : nodes_) {
        if (n.state == NodeState::Negotiating && now >= n.deadline) negotiated(n);
        if (n.state == NodeState::LoggingIn && now >= n.deadline) {
            say("node %d %s gave no name", n.number, n.peer.c_str());
            send_now(n.fd, kLoginTimeout);
            end_call(n);
        }
        if (n.state == NodeState::Running && n.caller_gone && n.hangup_at > 0 && now >= n.hangup_at) {
            if (n.hangup_signals == 0) {
                say("node %d %s door still running %lld s after the caller dropped; sending SIGHUP", n.number,
                    n.peer.c_str(), (long long)(kDropGraceMs / 1000));
                signal_door(n.pid, SIGHUP);
                n.hangup_at = now + kDropGraceMs;
            } else {
                signal_door(n.pid, SIGKILL);
                n.hangup_at = 0;
            }
            ++n.hangup_signals;
        }
    }
    for (size_t i = 0; i < closing_.size();) {
        if (now >= closing_[i].until) {
            shutdown(closing_[i].fd, SHUT_RDWR);
            close(closing_[i].fd);
            closing_.erase(closing_.begin() + long(i));
        } else {
            ++i;
        }
    }
    if (stopping_ && now >= stop_deadline_) kill_all_doors();
}

int Server::run() {
    sigset_t handled;
    sigemptyset(&handled);
    for (int s : {SIGCHLD, SIGINT, SIGTERM, SIGHUP}) sigaddset(&handled, s);
    sigprocmask(SIG_BLOCK, &handled, nullptr);
    signal_fd_ = signalfd(-1, &handled, SFD_CLOEXEC | SFD_NONBLOCK);
    devnull_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (signal_fd_ < 0 || devnull_ < 0) {
        std::fprintf(stderr, "qova-bbs: cannot set up: %s\n", strerror(errno));
        return 2;
    }
    if (!open_listener()) return 2;

    enum Kind { Listener, Signals, Negotiating, LoggingIn, Running, Caller, Door, Lingering };
    std::vector<pollfd> fds;
    std::vector<std::pair<Kind, size_t>> what;
    while (!stopping_ || any_running()) {
        fds.clear();
        what.clear();
        int64_t now = ticks_ms();
        if (listen_fd_ >= 0 && now >= accept_paused_until_) {
            fds.push_back({listen_fd_, POLLIN, 0});
            what.push_back({Listener, 0});
        }
        fds.push_back({signal_fd_, POLLIN, 0});
        what.push_back({Signals, 0});
        for (size_t i = 0; i < nodes_.size(); ++i) {
            const Node& n = nodes_[i];
            if (n.state == NodeState::Negotiating) {
                fds.push_back({n.fd, POLLIN, 0});
                what.push_back({Negotiating, i});
            } else if (n.state == NodeState::LoggingIn) {
                fds.push_back({n.fd, POLLIN, 0});
                what.push_back({LoggingIn, i});
            } else if (n.state == NodeState::Running && !n.caller_gone && n.utf8) {
                // A relayed call: each side is read while the other keeps up.
                short caller_events = short((n.to_door.size() < kRelayMax && n.door_fd >= 0 ? POLLIN : 0) |
                                            (n.to_caller.empty() ? 0 : POLLOUT) | POLLRDHUP);
                fds.push_back({n.fd, caller_events, 0});
                what.push_back({Caller, i});
                if (n.door_fd >= 0) {
                    short door_events = short((n.to_caller.size() < kRelayMax ? POLLIN : 0) |
                                              (n.to_door.empty() ? 0 : POLLOUT));
                    fds.push_back({n.door_fd, door_events, 0});
                    what.push_back({Door, i});
                }
            } else if (n.state == NodeState::Running && !n.caller_gone) {
                // The door owns the input: only a hang-up is watched for here.
                fds.push_back({n.fd, POLLRDHUP, 0});
                what.push_back({Running, i});
            }
        }
        for (size_t i = 0; i < closing_.size(); ++i) {
            fds.push_back({closing_[i].fd, POLLIN, 0});
            what.push_back({Lingering, i});
        }

        int64_t timeout = next_timeout(now);
        int rc = poll(fds.data(), fds.size(), timeout > INT32_MAX ? INT32_MAX : int(timeout));
        if (rc < 0 && errno != EINTR) {
            std::fprintf(stderr, "qova-bbs: poll failed: %s\n", strerror(errno));
            return 2;
        }
        std::vector<int> finished;  // closing connections that are done
        for (size_t k = 0; rc > 0 && k < fds.size(); ++k) {
            if (fds[k].revents == 0) continue;
            auto [kind, i] = what[k];
            switch (kind) {
                case Listener:
                    if (listen_fd_ >= 0) accept_callers();
                    break;
                case Signals: {
                    signalfd_siginfo info;
                    while (read(signal_fd_, &info, sizeof info) == sizeof info) {
                        if (info.ssi_signo == SIGCHLD) reap();
                        else if (!stopping_) begin_stop();
                        else stop_deadline_ = 0;  // a second Ctrl-C: no more waiting
                    }
                    break;
                }
                case Negotiating:
                    if (nodes_[i].state == NodeState::Negotiating) on_negotiation_input(nodes_[i]);
                    break;
                case LoggingIn:
                    if (nodes_[i].state == NodeState::LoggingIn) on_login_input(nodes_[i]);
                    break;
                case Running:
                    if (nodes_[i].state == NodeState::Running && !nodes_[i].caller_gone) on_caller_gone(nodes_[i]);
                    break;
                case Caller: {
                    Node& n = nodes_[i];
                    if (n.state != NodeState::Running || n.caller_gone) break;
                    if (fds[k].revents & POLLOUT && !send_some(n.fd, n.to_caller)) on_caller_gone(n);
                    if (!n.caller_gone && fds[k].revents & (POLLIN | POLLHUP | POLLERR)) relay_from_caller(n);
                    else if (!n.caller_gone && fds[k].revents & POLLRDHUP) on_caller_gone(n);
                    break;
                }
                case Door: {
                    Node& n = nodes_[i];
                    if (n.state != NodeState::Running || n.door_fd != fds[k].fd) break;
                    if (fds[k].revents & POLLOUT && !send_some(n.door_fd, n.to_door)) close_door_end(n);
                    if (n.door_fd >= 0 && fds[k].revents & (POLLIN | POLLHUP | POLLERR)) relay_from_door(n);
                    break;
                }
                case Lingering: {
                    if (i >= closing_.size() || closing_[i].fd != fds[k].fd) break;  // closed by a stop
                    char buf[4096];
                    ssize_t got = recv(closing_[i].fd, buf, sizeof buf, MSG_DONTWAIT);
                    if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) finished.push_back(fds[k].fd);
                    break;
                }
            }
        }
        for (int fd : finished) {
            for (size_t i = 0; i < closing_.size(); ++i) {
                if (closing_[i].fd != fd) continue;
                close(fd);
                closing_.erase(closing_.begin() + long(i));
                break;
            }
        }
        run_timers(ticks_ms());
    }
    for (const Closing& c : closing_) close(c.fd);
    closing_.clear();
    say("stopped");
    return 0;
}

}  // namespace

int bbs_serve(const BbsConfig& config) {
    Server server(config);
    return server.run();
}
