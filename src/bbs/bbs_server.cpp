/*
 * Answers telnet callers and gives each one a node, a numbered slot whose socket is handed to a
 * door process of its own. One poll loop in a single thread drives everything: it accepts callers,
 * feeds their first input to the telnet negotiation, starts the door once that settles or times
 * out, and then watches for a hang-up or the door's exit. A node goes from Free to Negotiating to
 * Running and back to Free, and the handlers depend on that state to know which fields are valid.
 * Signals arrive through a signalfd as ordinary input, so no handler interrupts another. Finished
 * sockets move to a lingering list, and a stop request empties that list and waits a limited time
 * for the doors.
 */
#include "bbs/bbs_server.h"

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

#include "bbs/door32.h"
#include "bbs/door_process.h"
#include "bbs/telnet_negotiation.h"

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

// This is a printf format that takes the node count; the other two texts are sent as they stand.
const char kBusyText[] = "\r\nSorry, all %d nodes are busy. Please call again later.\r\n";
const char kDoorFailedText[] = "\r\nSorry, the door could not be started.\r\n";
const char kStoppingText[] = "\r\nThe BBS is shutting down. Goodbye.\r\n";

// Milliseconds on the monotonic clock, so setting the wall clock neither fires nor delays a
// deadline. The values are good for comparing with each other, not for showing as a time of day.
int64_t now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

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
    // Flushed per line so that the log stays current when stdout is a pipe or a file, where stdio
    // would otherwise hold lines back.
    std::fflush(stdout);
}

// Formats an address as host:port, with IPv6 hosts in brackets so the port's colon stands apart,
// as in [::1]:2323. A family other than AF_INET is read as IPv6, so callers must pass one of those
// two.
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
        // Accepted sockets are in blocking mode, so MSG_DONTWAIT is what keeps a slow caller from
        // stalling the whole loop. MSG_NOSIGNAL turns a write to a closed connection into an error
        // instead of a SIGPIPE that would end the server.
        ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes.remove_prefix(size_t(n));
    }
}

// Replaces the file's contents and returns true only when every byte was written and the close
// succeeded too.
bool write_file(const std::string& path, const std::string& text) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    size_t off = 0;
    while (off < text.size()) {
        ssize_t n = write(fd, text.data() + off, text.size() - off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        off += size_t(n);
    }
    // The close comes first in the condition so that the descriptor is released even after a short
    // write.
    return close(fd) == 0 && off == text.size();
}

// sigabbrev_np leaves out the prefix (HUP for SIGHUP) and returns null for a number it does not
// know, which is then shown as digits.
std::string signal_name(int sig) {
    const char* abbrev = sigabbrev_np(sig);
    return abbrev ? "SIG" + std::string(abbrev) : std::to_string(sig);
}

// Free has no socket, Negotiating has a socket but no process, and Running has both.
enum class NodeState { Free, Negotiating, Running };

// One slot for a caller. The slot outlives the call, so accept_callers resets the fields that
// belong to a call before using it again.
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
    // Zero means that no signal is due.
    int64_t hangup_at = 0;   // running, caller gone: when to signal the door next
    int hangup_signals = 0;  // signals sent so far (SIGHUP, then SIGKILL)
};

// A connection whose call is over, read until the caller closes it too.
struct Closing {
    int fd;
    int64_t until;
};

// Owns the listener, the nodes and the lingering sockets. The node vector keeps its size after
// construction, so references to its elements stay valid while handlers run.
class Server {
public:
    explicit Server(const BbsConfig& cfg) : cfg_(cfg), nodes_(size_t(cfg.options.nodes)) {
        for (size_t i = 0; i < nodes_.size(); ++i) nodes_[i].number = int(i) + 1;
    }
    int run();

private:
    bool open_listener();
    void accept_callers();
    void on_negotiation_input(Node& n);
    void start_door(Node& n);
    bool spawn(Node& n, const std::string& dir);
    void on_caller_gone(Node& n);
    void reap();
    void end_call(Node& n);
    void close_gently(int fd);
    void begin_stop();
    void kill_all_doors();
    int64_t next_timeout(int64_t now) const;
    void run_timers(int64_t now);
    bool any_running() const;

    // Held by reference, so the configuration must outlive the server.
    const BbsConfig& cfg_;
    std::vector<Node> nodes_;
    std::vector<Closing> closing_;
    int listen_fd_ = -1;
    int signal_fd_ = -1;
    int devnull_ = -1;
    bool stopping_ = false;
    int64_t stop_deadline_ = 0;
    // While this lies in the future, run leaves the listener out of the poll set; next_timeout
    // wakes the loop when it passes.
    int64_t accept_paused_until_ = 0;
};

bool Server::open_listener() {
    const BbsOptions& o = cfg_.options;
    sockaddr_storage addr{};
    socklen_t len;
    int family;
    // The address is tried as IPv4 first, and whatever inet_pton does not accept there is parsed
    // as IPv6.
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
    // Non-blocking, because accept_callers keeps accepting until the queue is empty and would
    // otherwise hang on the last attempt.
    listen_fd_ = socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int one = 1;
    // A restarted BBS can listen again at once, past the last calls' TIME_WAIT.
    if (listen_fd_ < 0 || setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(listen_fd_, 16) != 0) {
        std::fprintf(stderr, "qova-bbs: cannot listen on %s port %d: %s\n", o.address.c_str(), o.port,
                     strerror(errno));
        return false;
    }
    // Asks the kernel for the bound address, so that port 0 would be reported as the port actually
    // chosen.
    sockaddr_storage bound{};
    socklen_t blen = sizeof bound;
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&bound), &blen);
    std::printf("qova-bbs %s listening on %s with %d node%s; door %s\n", kBbsVersion, peer_text(bound).c_str(),
                o.nodes, o.nodes == 1 ? "" : "s", cfg_.door.c_str());
    std::printf("Node directories in %s; Ctrl-C stops.\n", cfg_.nodes_dir.c_str());
    std::fflush(stdout);
    return true;
}

// Takes every waiting connection in one go. Each gets the first free node or, when there is none,
// the busy notice and a gentle close.
void Server::accept_callers() {
    for (;;) {
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        // Close-on-exec keeps this socket from being inherited by accident when a door for another
        // node is executed.
        int fd = accept4(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                say("cannot accept a caller: %s", strerror(errno));
                // The connection that could not be accepted keeps the listener readable, so
                // without a pause the loop would spin on the same error.
                accept_paused_until_ = now_ms() + kAcceptPauseMs;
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
            // The format's own size plus 16 leaves room for any int in place of the %d.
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
        // From here the node owns the socket. pid and started keep their old values until spawn
        // sets them, and nothing reads them while the node is negotiating.
        n.state = NodeState::Negotiating;
        n.fd = fd;
        n.peer = peer;
        n.telnet = TelnetNegotiation();
        n.caller_gone = false;
        n.hangup_at = 0;
        n.hangup_signals = 0;
        n.deadline = now_ms() + kNegotiationMs;
        say("node %d %s connected", n.number, n.peer.c_str());
        send_now(fd, n.telnet.start());
    }
}

// Feeds the caller's bytes to the negotiation and sends back its replies. The door starts from
// here as soon as the negotiation settles; otherwise run_timers starts it at the deadline.
void Server::on_negotiation_input(Node& n) {
    char buf[4096];
    ssize_t got = recv(n.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (got <= 0) {
        say("node %d %s hung up before the door started", n.number, n.peer.c_str());
        // The caller has already closed or the connection failed, so there is no output to protect
        // and the lingering close is skipped.
        shutdown(n.fd, SHUT_RDWR);
        close(n.fd);
        n.fd = -1;
        n.state = NodeState::Free;
        return;
    }
    send_now(n.fd, n.telnet.receive(std::string_view(buf, size_t(got))));
    if (n.telnet.settled()) start_door(n);
}

// Expects a negotiating node and leaves it either Running or, on failure, Free. The drop file must
// be written before spawn, since its path is on the door's command line.
void Server::start_door(Node& n) {
    std::string dir = cfg_.nodes_dir + "/node" + std::to_string(n.number);
    Door32Caller caller{n.fd, cfg_.options.user, cfg_.options.level, cfg_.options.minutes, n.number};
    // An existing directory is the normal case from a node's second call on, so EEXIST counts as
    // success.
    bool ready = (mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST) &&
                 write_file(dir + "/DOOR32.SYS", door32_text(caller));
    if (!ready || !spawn(n, dir)) {
        say("node %d %s cannot start the door in %s: %s", n.number, n.peer.c_str(), dir.c_str(), strerror(errno));
        // The notice has to go out before end_call, which shuts down the sending side.
        send_now(n.fd, kDoorFailedText);
        end_call(n);
        return;
    }
    const TelnetNegotiation& t = n.telnet;
    std::string screen = t.columns() > 0 && t.rows() > 0
                             ? std::to_string(t.columns()) + "x" + std::to_string(t.rows())
                             : std::string("size not reported");
    std::string terminal = t.terminal().empty() ? "" : ", terminal " + t.terminal();
    // An unsettled negotiation at this point means that the deadline, not the caller's answers,
    // started the door.
    std::string note = !t.settled()  ? ", telnet negotiation unanswered"
                       : !t.echo_on() ? ", client kept its own echo"
                                      : "";
    say("node %d %s door started, pid %d, screen %s%s%s", n.number, n.peer.c_str(), int(n.pid), screen.c_str(),
        terminal.c_str(), note.c_str());
}

// Changes the node only when the launch succeeds, so on failure it is still Negotiating and
// start_door can end the call. The log is truncated, so it holds the output of the node's latest
// call.
bool Server::spawn(Node& n, const std::string& dir) {
    int log_fd = open((dir + "/door.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (log_fd < 0) return false;
    DoorLaunch launch;
    launch.argv = {cfg_.host, "-D", dir + "/DOOR32.SYS", cfg_.door};
    launch.argv.insert(launch.argv.end(), cfg_.options.door_args.begin(), cfg_.options.door_args.end());
    launch.dir = dir;
    launch.socket = n.fd;
    launch.stdin_fd = devnull_;
    launch.output_fd = log_fd;
    pid_t pid = launch_door(launch);
    // The close may overwrite errno, and start_door reports the launch error from it.
    int saved = errno;
    close(log_fd);
    if (pid < 0) {
        errno = saved;
        return false;
    }
    // The child may already have exited, but its SIGCHLD is read later by the loop, so reap finds
    // the pid recorded here.
    n.pid = pid;
    n.started = now_ms();
    n.state = NodeState::Running;
    return true;
}

// Marks the drop and starts the grace period without signalling the door or closing the socket.
// The flag also takes the socket out of the poll set, where a hang-up would stay ready and wake
// the loop continuously.
void Server::on_caller_gone(Node& n) {
    n.caller_gone = true;
    n.hangup_at = now_ms() + kDropGraceMs;
    say("node %d %s caller dropped", n.number, n.peer.c_str());
}

// Collects every child that has ended, because several exits can merge into one pending SIGCHLD.
// waitpid returns 0 when the remaining children still run and -1 when there are none.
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
            // Rounds to the nearest second: 1499 ms shows as 1 and 1500 ms as 2.
            long secs = long((now_ms() - n.started + 500) / 1000);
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

// Gives up the node's socket and frees the slot at once, so a new caller can take the node while
// the old connection still lingers. A running door must have been reaped first.
void Server::end_call(Node& n) {
    close_gently(n.fd);
    n.fd = -1;
    n.state = NodeState::Free;
}

// Takes ownership of the descriptor, which the caller must not use afterwards. While stopping it
// sends the goodbye and closes immediately, so nothing new joins the lingering list; otherwise run
// or run_timers closes it later.
void Server::close_gently(int fd) {
    if (stopping_) {
        send_now(fd, kStoppingText);
        shutdown(fd, SHUT_RDWR);
        close(fd);
        return;
    }
    // The end of output reaches the caller first; then its last input is read.
    shutdown(fd, SHUT_WR);
    closing_.push_back({fd, now_ms() + kLingerMs});
}

void Server::begin_stop() {
    // Set before any call is ended, since close_gently checks it to choose the goodbye and the
    // immediate close.
    stopping_ = true;
    stop_deadline_ = now_ms() + kStopGraceMs;
    close(listen_fd_);
    listen_fd_ = -1;
    int running = 0;
    for (Node& n : nodes_) {
        if (n.state == NodeState::Negotiating) {
            end_call(n);
        } else if (n.state == NodeState::Running) {
            // Running nodes stay as they are until reap sees the door exit or kill_all_doors ends
            // it; run keeps looping for them.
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

// Kills and reaps each remaining door itself. The blocking wait is acceptable because SIGKILL
// cannot be caught or ignored, and afterwards no node is Running, which lets run leave its loop.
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

// Gives poll the wait until the earliest deadline, or -1 to wait without limit when none is set.
// With now at 10000, deadlines of 10400 and 12000 give 400, and one already past gives 0.
int64_t Server::next_timeout(int64_t now) const {
    int64_t next = -1;
    auto consider = [&](int64_t at) {
        if (at > 0 && (next < 0 || at < next)) next = at;
    };
    for (const Node& n : nodes_) {
        if (n.state == NodeState::Negotiating) consider(n.deadline);
        if (n.state == NodeState::Running && n.caller_gone) consider(n.hangup_at);
    }
    for (const Closing& c : closing_) consider(c.until);
    if (stopping_) consider(stop_deadline_);
    // Counted only while still ahead; an expired pause keeps its old value and would otherwise
    // make every wait zero.
    if (!stopping_ && accept_paused_until_ > now) consider(accept_paused_until_);
    return next < 0 ? -1 : std::max<int64_t>(0, next - now);
}

// Acts on whatever is due. For a caller who dropped at 20000 ms, the door gets SIGHUP at about
// 25000 and SIGKILL at about 30000 if it is still running.
void Server::run_timers(int64_t now) {
    for (Node& n : nodes_) {
        if (n.state == NodeState::Negotiating && now >= n.deadline) start_door(n);
        if (n.state == NodeState::Running && n.caller_gone && n.hangup_at > 0 && now >= n.hangup_at) {
            if (n.hangup_signals == 0) {
                say("node %d %s door still running %lld s after the caller dropped; sending SIGHUP", n.number,
                    n.peer.c_str(), (long long)(kDropGraceMs / 1000));
                signal_door(n.pid, SIGHUP);
                n.hangup_at = now + kDropGraceMs;
            } else {
                signal_door(n.pid, SIGKILL);
                // After SIGKILL no further signal is scheduled; the node stays Running until reap
                // collects the door.
                n.hangup_at = 0;
            }
            ++n.hangup_signals;
        }
    }
    // Erasing moves the next entry into position i, so the index advances only when nothing was
    // removed.
    for (size_t i = 0; i < closing_.size();) {
        if (now >= closing_[i].until) {
            shutdown(closing_[i].fd, SHUT_RDWR);
            close(closing_[i].fd);
            closing_.erase(closing_.begin() + long(i));
        } else {
            ++i;
        }
    }
    // A second stop signal sets the deadline to 0, which is already due here, so the doors are
    // killed in that same pass.
    if (stopping_ && now >= stop_deadline_) kill_all_doors();
}

// Returns 0 after a requested stop and 2 when setup or poll fails.
int Server::run() {
    sigset_t handled;
    sigemptyset(&handled);
    for (int s : {SIGCHLD, SIGINT, SIGTERM, SIGHUP}) sigaddset(&handled, s);
    // The signals must be blocked for signalfd to receive them; otherwise their default actions
    // would apply, and Ctrl-C would end the server without stopping its doors.
    sigprocmask(SIG_BLOCK, &handled, nullptr);
    signal_fd_ = signalfd(-1, &handled, SFD_CLOEXEC | SFD_NONBLOCK);
    devnull_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (signal_fd_ < 0 || devnull_ < 0) {
        std::fprintf(stderr, "qova-bbs: cannot set up: %s\n", strerror(errno));
        return 2;
    }
    if (!open_listener()) return 2;

    enum Kind { Listener, Signals, Negotiating, Running, Lingering };
    std::vector<pollfd> fds;
    // Runs parallel to fds: entry k tells what fds[k] is and, for a node or lingering socket, its
    // index. Both are rebuilt on each pass because states and sockets change.
    std::vector<std::pair<Kind, size_t>> what;
    while (!stopping_ || any_running()) {
        fds.clear();
        what.clear();
        int64_t now = now_ms();
        if (listen_fd_ >= 0 && now >= accept_paused_until_) {
            fds.push_back({listen_fd_, POLLIN, 0});
            what.push_back({Listener, 0});
        }
        fds.push_back({signal_fd_, POLLIN, 0});
        what.push_back({Signals, 0});
        // Free nodes and nodes whose caller has dropped add no entry; a dropped caller's node is
        // followed through its timer and SIGCHLD instead.
        for (size_t i = 0; i < nodes_.size(); ++i) {
            const Node& n = nodes_[i];
            if (n.state == NodeState::Negotiating) {
                fds.push_back({n.fd, POLLIN, 0});
                what.push_back({Negotiating, i});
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
        // An earlier entry can change what a later one refers to, for example when reap frees a
        // node whose hang-up is also pending, so the cases check the current state before acting.
        for (size_t k = 0; rc > 0 && k < fds.size(); ++k) {
            if (fds[k].revents == 0) continue;
            auto [kind, i] = what[k];
            switch (kind) {
                case Listener:
                    if (listen_fd_ >= 0) accept_callers();
                    break;
                case Signals: {
                    signalfd_siginfo info;
                    // Drains all queued signals; the descriptor is non-blocking, so the read fails
                    // once none are left.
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
                case Running:
                    if (nodes_[i].state == NodeState::Running && !nodes_[i].caller_gone) on_caller_gone(nodes_[i]);
                    break;
                case Lingering: {
                    // The indexes hold during this pass because handlers only append to closing_
                    // or, on a stop, clear it.
                    if (i >= closing_.size() || closing_[i].fd != fds[k].fd) break;  // closed by a stop
                    char buf[4096];
                    ssize_t got = recv(closing_[i].fd, buf, sizeof buf, MSG_DONTWAIT);
                    // Received bytes are thrown away; end of input or a real error means that the
                    // connection can be closed.
                    if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) finished.push_back(fds[k].fd);
                    break;
                }
            }
        }
        // Removal waits until all events are handled, since erasing earlier would shift the
        // indexes stored in what.
        for (int fd : finished) {
            for (size_t i = 0; i < closing_.size(); ++i) {
                if (closing_[i].fd != fd) continue;
                close(fd);
                closing_.erase(closing_.begin() + long(i));
                break;
            }
        }
        // Timers run on every pass with a fresh time, so steady socket traffic cannot hold back a
        // deadline.
        run_timers(now_ms());
    }
    for (const Closing& c : closing_) close(c.fd);
    closing_.clear();
    say("stopped");
    return 0;
}

}  // namespace

// Blocks until the server has stopped and passes on the result of run.
int bbs_serve(const BbsConfig& config) {
    Server server(config);
    return server.run();
}
