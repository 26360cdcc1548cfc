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
#include <cstdio>
#include <cstring>
#include <vector>

#include "charset.h"
#include "closing_calls.h"
#include "console.h"
#include "door32.h"
#include "door_process.h"
#include "out_queue.h"
#include "relay.h"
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
// A failing accept (no descriptors left) is retried after this long.
constexpr int64_t kAcceptPauseMs = 1000;
// How long a caller may take to type a name at the login prompt.
constexpr int64_t kLoginMs = 120000;
constexpr size_t kNameMax = 30;
// Lines still waiting for the console when the BBS ends get this long.
constexpr int64_t kConsoleDrainMs = 2000;

const char kBusyText[] = "\r\nSorry, all %d nodes are busy. Please call again later.\r\n";
const char kDoorFailedText[] = "\r\nSorry, the door could not be started.\r\n";
const char kStoppingText[] = "\r\nThe BBS is shutting down. Goodbye.\r\n";
const char kLoginPrompt[] = "\r\nWhat is your name? ";
const char kLoginTimeout[] = "\r\nNo name given. Goodbye.\r\n";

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
    TelnetScanner login_telnet;  // the login prompt's input
    std::string typed;       // the name typed so far (CP437)
    // What the BBS owes the caller: telnet answers and the login's echo,
    // and in a translated call the door's output.
    OutQueue out{kCallerQueueMax};
    // A translated call: the door gets one end of a socket pair, the BBS
    // relays between its end and the caller.
    int door_fd = -1;
    Cp437ToUtf8 to_utf8;
    Utf8ToCp437 to_cp437;
    OutQueue to_door{kCallerQueueMax};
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
    void to_caller(Node& n, std::string_view bytes);
    void on_relay_caller(Node& n, short revents);
    void on_relay_door(Node& n, short revents);
    void close_door_end(Node& n);
    bool spawn(Node& n, const std::string& dir, int socket);
    void on_caller_gone(Node& n);
    void reap();
    void end_call(Node& n);
    void close_call(int fd, std::string who, OutQueue out);
    void begin_stop();
    void kill_all_doors();
    int64_t next_timeout(int64_t now) const;
    void run_timers(int64_t now);
    bool any_running() const;

    const BbsConfig& cfg_;
    Console console_;
    ClosingCalls closing_{console_};
    std::vector<Node> nodes_;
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
    const int64_t now = ticks_ms();
    console_.line("qova-bbs " + std::string(kBbsVersion) + " listening on " + peer_text(bound) + " with " +
                      std::to_string(o.nodes) + (o.nodes == 1 ? " node" : " nodes") + "; door " + cfg_.door,
                  now);
    console_.line("Node directories in " + cfg_.nodes_dir + "; Ctrl-C stops.", now);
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
                console_.say("cannot accept a caller: %s", strerror(errno));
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
            console_.say("busy %s turned away: all %d nodes in use", peer.c_str(), cfg_.options.nodes);
            OutQueue out(kCallerQueueMax);
            out.push(text);
            close_call(fd, "busy " + peer, std::move(out));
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
        n.login_telnet = TelnetScanner();
        n.typed.clear();
        n.to_utf8 = Cp437ToUtf8();
        n.to_cp437 = Utf8ToCp437();
        n.out.clear();
        n.to_door.clear();
        n.deadline = ticks_ms() + kNegotiationMs;
        console_.say("node %d %s connected", n.number, n.peer.c_str());
        to_caller(n, n.telnet.start());
    }
}

// A caller gone before the door started: the node is free again.
void Server::free_before_door(Node& n) {
    console_.say("node %d %s hung up before the door started", n.number, n.peer.c_str());
    shutdown(n.fd, SHUT_RDWR);
    close(n.fd);
    n.fd = -1;
    n.out.clear();
    n.state = NodeState::Free;
}

// Queues `bytes` for a caller whose door has not started and sends what the
// socket takes now. A caller who takes none of a whole queue is hung up on:
// the shut socket reads as a hang-up, which frees the node.
void Server::to_caller(Node& n, std::string_view bytes) {
    if (!n.out.push(bytes) || !n.out.flush(n.fd)) shutdown(n.fd, SHUT_RDWR);
}

void Server::on_negotiation_input(Node& n) {
    char buf[4096];
    ssize_t got = recv(n.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (got <= 0) {
        free_before_door(n);
        return;
    }
    to_caller(n, n.telnet.receive(std::string_view(buf, size_t(got))));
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
    to_caller(n, kLoginPrompt);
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
    to_caller(n, n.telnet.receive(bytes));  // late answers to the negotiation
    std::string keys;
    telnet_data(n.login_telnet, bytes, keys);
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
            to_caller(n, echo + "\r\n");
            console_.say("node %d %s logged in as %s", n.number, n.peer.c_str(), console_text(n.user).c_str());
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
    to_caller(n, echo);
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
        console_.say("node %d %s cannot start the door in %s: %s", n.number, n.peer.c_str(), dir.c_str(),
                     strerror(errno));
        if (pair[1] >= 0) close(pair[1]);
        to_caller(n, kDoorFailedText);
        end_call(n);
        return;
    }
    if (pair[1] >= 0) close(pair[1]);
    // The door owns a caller it is not relayed for: what the negotiation
    // still owed them is not sent behind its back.
    if (!n.utf8) {
        n.out.flush(n.fd);
        n.out.clear();
    }
    const TelnetNegotiation& t = n.telnet;
    std::string screen = t.columns() > 0 && t.rows() > 0
                             ? std::to_string(t.columns()) + "x" + std::to_string(t.rows())
                             : std::string("size not reported");
    std::string terminal = t.terminal().empty() ? "" : ", terminal " + t.terminal();
    std::string note = !t.settled()  ? ", telnet negotiation unanswered"
                       : !t.echo_on() ? ", client kept its own echo"
                                      : "";
    console_.say("node %d %s door started, pid %d, screen %s%s%s, %s", n.number, n.peer.c_str(), int(n.pid),
                 screen.c_str(), terminal.c_str(), note.c_str(), n.utf8 ? "UTF-8" : "CP437");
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

// The caller's side of a translated call.
void Server::on_relay_caller(Node& n, short revents) {
    if (revents & POLLOUT && !n.out.flush(n.fd)) {
        on_caller_gone(n);
        return;
    }
    if (!(revents & (POLLIN | POLLHUP | POLLERR | POLLRDHUP))) return;
    const Relayed r = relay_has_room(n.to_door) ? relay_from_caller(n.fd, n.to_cp437, n.to_door) : Relayed::None;
    // A hang-up whose last keys the door has no room for ends the call all the same.
    if (r == Relayed::Ended || (r == Relayed::None && revents & (POLLHUP | POLLERR | POLLRDHUP))) on_caller_gone(n);
    else if (r == Relayed::Some && (n.door_fd < 0 || !n.to_door.flush(n.door_fd))) n.to_door.clear();
}

// The door's side of a translated call.
void Server::on_relay_door(Node& n, short revents) {
    // A door that reads no more loses the keys it did not take.
    if (revents & (POLLHUP | POLLERR)) n.to_door.clear();
    else if (revents & POLLOUT && !n.to_door.flush(n.door_fd)) n.to_door.clear();
    if (!(revents & (POLLIN | POLLHUP | POLLERR))) return;
    const Relayed r = relay_from_door(n.door_fd, n.to_utf8, n.out);
    if (r == Relayed::Ended) close_door_end(n);  // the door is ending; the reap hands the rest over
    else if (r == Relayed::Some && !n.out.flush(n.fd)) on_caller_gone(n);
}

void Server::on_caller_gone(Node& n) {
    // The door's end of a relay sees the hang-up as the end of its stream.
    close_door_end(n);
    n.out.clear();
    if (n.caller_gone) return;
    n.caller_gone = true;
    n.hangup_at = ticks_ms() + kDropGraceMs;
    console_.say("node %d %s caller dropped", n.number, n.peer.c_str());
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
                console_.say("node %d %s exit code 0 after %ld s", n.number, n.peer.c_str(), secs);
            } else if (WIFEXITED(status)) {
                console_.say("node %d %s exit code %d after %ld s; see %s/door.log", n.number, n.peer.c_str(),
                             WEXITSTATUS(status), secs, dir.c_str());
            } else {
                console_.say("node %d %s door killed by %s after %ld s; see %s/door.log", n.number,
                             n.peer.c_str(), signal_name(WTERMSIG(status)).c_str(), secs, dir.c_str());
            }
            n.pid = -1;
            end_call(n);
        }
    }
}

void Server::end_call(Node& n) {
    ClosingCall call;
    call.fd = n.fd;
    call.who = "node " + std::to_string(n.number) + " " + n.peer;
    call.out = std::move(n.out);
    // A translated door's last output is still in the pair: it follows as
    // the caller takes it.
    if (!n.caller_gone) {
        call.door_fd = n.door_fd;
        call.to_utf8 = n.to_utf8;
        n.door_fd = -1;
    }
    close_door_end(n);
    if (stopping_) {
        call.farewell = kStoppingText;
        call.hard = true;
    }
    closing_.add(std::move(call), ticks_ms());
    n.fd = -1;
    n.state = NodeState::Free;
}

// A connection whose call is over, or who was turned away.
void Server::close_call(int fd, std::string who, OutQueue out) {
    ClosingCall call;
    call.fd = fd;
    call.who = std::move(who);
    call.out = std::move(out);
    call.hard = stopping_;
    closing_.add(std::move(call), ticks_ms());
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
    closing_.stop();
    console_.say("stopping; %d door%s running", running, running == 1 ? "" : "s");
}

void Server::kill_all_doors() {
    for (Node& n : nodes_) {
        if (n.state != NodeState::Running) continue;
        signal_door(n.pid, SIGKILL);
        int status;
        while (waitpid(n.pid, &status, 0) < 0 && errno == EINTR) {
        }
        console_.say("node %d %s door killed by SIGKILL", n.number, n.peer.c_str());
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
    consider(closing_.next_deadline());
    consider(console_.deadline());
    if (stopping_) consider(stop_deadline_);
    if (!stopping_ && accept_paused_until_ > now) consider(accept_paused_until_);
    return next < 0 ? -1 : std::max<int64_t>(0, next - now);
}

void Server::run_timers(int64_t now) {
    for (Node& n : nodes_) {
        if (n.state == NodeState::Negotiating && now >= n.deadline) negotiated(n);
        if (n.state == NodeState::LoggingIn && now >= n.deadline) {
            console_.say("node %d %s gave no name", n.number, n.peer.c_str());
            to_caller(n, kLoginTimeout);
            end_call(n);
        }
        if (n.state == NodeState::Running && n.caller_gone && n.hangup_at > 0 && now >= n.hangup_at) {
            if (n.hangup_signals == 0) {
                console_.say("node %d %s door still running %lld s after the caller dropped; sending SIGHUP",
                             n.number, n.peer.c_str(), (long long)(kDropGraceMs / 1000));
                signal_door(n.pid, SIGHUP);
                n.hangup_at = now + kDropGraceMs;
            } else {
                signal_door(n.pid, SIGKILL);
                n.hangup_at = 0;
            }
            ++n.hangup_signals;
        }
    }
    closing_.run_timers(now);
    console_.run_timers(now);
    if (stopping_ && now >= stop_deadline_) kill_all_doors();
}

int Server::run() {
    console_.open(STDOUT_FILENO);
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

    enum Kind { Listener, Signals, ConsoleOut, Negotiating, LoggingIn, Running, Caller, Door };
    std::vector<pollfd> fds;
    std::vector<std::pair<Kind, size_t>> what;
    // A stopping BBS ends once its doors have ended and their callers have
    // had the last of their output.
    while (!stopping_ || any_running() || closing_.delivering()) {
        fds.clear();
        what.clear();
        int64_t now = ticks_ms();
        // The connections being closed come first, so they are served before
        // anything in this round can add or close one.
        closing_.poll_set(fds);
        const size_t closing_fds = fds.size();
        what.resize(closing_fds);
        if (listen_fd_ >= 0 && now >= accept_paused_until_) {
            fds.push_back({listen_fd_, POLLIN, 0});
            what.push_back({Listener, 0});
        }
        fds.push_back({signal_fd_, POLLIN, 0});
        what.push_back({Signals, 0});
        if (console_.poll_fd() >= 0) {
            fds.push_back({console_.poll_fd(), POLLOUT, 0});
            what.push_back({ConsoleOut, 0});
        }
        for (size_t i = 0; i < nodes_.size(); ++i) {
            const Node& n = nodes_[i];
            const short owed = n.out.empty() ? 0 : POLLOUT;
            if (n.state == NodeState::Negotiating) {
                fds.push_back({n.fd, short(POLLIN | owed), 0});
                what.push_back({Negotiating, i});
            } else if (n.state == NodeState::LoggingIn) {
                fds.push_back({n.fd, short(POLLIN | owed), 0});
                what.push_back({LoggingIn, i});
            } else if (n.state == NodeState::Running && !n.caller_gone && n.utf8) {
                // A relayed call: each side is read while the other's queue has room.
                const bool keys_fit = n.door_fd >= 0 && relay_has_room(n.to_door);
                fds.push_back({n.fd, short((keys_fit ? POLLIN : 0) | owed | POLLRDHUP), 0});
                what.push_back({Caller, i});
                const short door_events =
                    short((relay_has_room(n.out) ? POLLIN : 0) | (n.to_door.empty() ? 0 : POLLOUT));
                // Not polled at all while it has nowhere to go, or its end's
                // hang-up would wake the loop at once, again and again.
                if (n.door_fd >= 0 && door_events != 0) {
                    fds.push_back({n.door_fd, door_events, 0});
                    what.push_back({Door, i});
                }
            } else if (n.state == NodeState::Running && !n.caller_gone) {
                // The door owns the input: only a hang-up is watched for here.
                fds.push_back({n.fd, POLLRDHUP, 0});
                what.push_back({Running, i});
            }
        }

        int64_t timeout = next_timeout(now);
        int rc = poll(fds.data(), fds.size(), timeout > INT32_MAX ? INT32_MAX : int(timeout));
        if (rc < 0 && errno != EINTR) {
            std::fprintf(stderr, "qova-bbs: poll failed: %s\n", strerror(errno));
            return 2;
        }
        now = ticks_ms();
        if (rc > 0) closing_.on_events(fds.data(), closing_fds, now);
        for (size_t k = closing_fds; rc > 0 && k < fds.size(); ++k) {
            const short revents = fds[k].revents;
            if (revents == 0) continue;
            auto [kind, i] = what[k];
            Node& n = nodes_[i];
            // A node's call may have ended earlier in this round.
            const bool current = fds[k].fd == n.fd && !n.caller_gone;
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
                case ConsoleOut:
                    console_.on_writable(now);
                    break;
                case Negotiating:
                case LoggingIn:
                    if (n.state != (kind == Negotiating ? NodeState::Negotiating : NodeState::LoggingIn) || !current)
                        break;
                    if (revents & POLLOUT && !n.out.flush(n.fd)) {
                        free_before_door(n);
                        break;
                    }
                    if (!(revents & (POLLIN | POLLHUP | POLLERR))) break;
                    if (kind == Negotiating) on_negotiation_input(n);
                    else on_login_input(n);
                    break;
                case Running:
                    if (n.state == NodeState::Running && current) on_caller_gone(n);
                    break;
                case Caller:
                    if (n.state == NodeState::Running && current) on_relay_caller(n, revents);
                    break;
                case Door:
                    if (n.state == NodeState::Running && n.door_fd == fds[k].fd) on_relay_door(n, revents);
                    break;
            }
        }
        run_timers(ticks_ms());
    }
    closing_.close_all();
    console_.say("stopped");
    console_.drain(kConsoleDrainMs);
    return 0;
}

}  // namespace

int bbs_serve(const BbsConfig& config) {
    Server server(config);
    return server.run();
}
