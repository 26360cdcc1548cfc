#include "bbs_server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "bbs_options.h"
#include "call.h"
#include "call_relay.h"
#include "closing_calls.h"
#include "console.h"
#include "door_process.h"
#include "door_slots.h"
#include "door_start.h"
#include "event_set.h"
#include "front.h"
#include "listeners.h"
#include "util/clock.h"
#include "util/exit_codes.h"

namespace {

// A door still running this long after its caller dropped is sent SIGHUP,
// and SIGKILL as long again after that.
constexpr int64_t kDropGraceMs = 5000;
// A stop sends SIGHUP to the running doors and SIGKILL after this long.
constexpr int64_t kStopGraceMs = 3000;
// A failing accept (no descriptors left) is retried after this long.
constexpr int64_t kAcceptPauseMs = 1000;
// Lines still waiting for the console when the server ends get this long.
constexpr int64_t kConsoleDrainMs = 2000;
// The most events one wake-up takes; the rest stay ready for the next.
constexpr int kMaxEvents = 256;

// What an event is for, in the low bits of its tag: a call's socket or its
// door's end (the rest of the tag is the Call's address), a listener (the
// rest is its index) or the signals.
enum EventKind : uint64_t { kCallerEvent = 0, kDoorEvent = 1, kListenerEvent = 2, kSignalEvent = 3 };

uint64_t call_tag(const Call& c, EventKind kind) { return uint64_t(reinterpret_cast<uintptr_t>(&c)) | kind; }

const char kBusyText[] = "\r\nSorry, all %d nodes are busy. Please call again later.\r\n";
const char kDoorFailedText[] = "\r\nSorry, the door could not be started.\r\n";
const char kNeedsAnsiText[] = "\r\nSorry, this door needs a terminal that shows ANSI colour.\r\n";
const char kSystemBusyText[] = "\r\nSorry, all the nodes for your BBS are busy. Please try again later.\r\n";
const char kStoppingText[] = "\r\nThe BBS is shutting down. Goodbye.\r\n";
const char kServerStoppingText[] = "\r\nThe door server is shutting down. Goodbye.\r\n";

std::string signal_name(int sig) {
    const char* abbrev = sigabbrev_np(sig);
    return abbrev ? "SIG" + std::string(abbrev) : std::to_string(sig);
}

class Server {
public:
    Server(const ServerConfig& cfg, ServeMode mode, ConfigReloader reload)
        : cfg_(std::make_shared<const ServerConfig>(cfg)), mode_(mode), reload_(std::move(reload)) {}
    int run();

private:
    bool start_listening();
    void reload_config();
    void accept_callers(size_t listener);
    void on_front_input(Call& c);
    void after_front(Call& c, Front::State state);
    void to_caller(Call& c, std::string_view bytes);
    void start_door(Call& c);
    void on_caller_gone(Call& c);
    void reap();
    void end_call(Call& c);
    void close_call(int fd, std::string who, OutQueue out);
    void begin_stop();
    void kill_all_doors();
    int64_t next_timeout(int64_t now);
    void run_timers(int64_t now);
    bool any_running() const;
    void touch(Call& c);
    void watch(Call& c);
    void watch_listeners();
    void forget_listeners();
    int64_t calls_deadline();
    int wait(int64_t timeout, epoll_event* ready, bool& closing_ready);
    void on_event(const epoll_event& ev);
    void on_signal(int signo);

    std::shared_ptr<const ServerConfig> cfg_;
    ServeMode mode_;
    ConfigReloader reload_;
    DoorSlots slots_;
    Console console_;
    ClosingCalls closing_{console_};
    Listeners listeners_;
    std::vector<std::unique_ptr<Call>> calls_;
    // The calls, listeners and signals wait in the event set; the closing
    // connections and the console, few and short-lived, in a poll beside it
    // while there are any (see wait()).
    EventSet events_;
    std::vector<Watch> listener_watches_;
    Watch signal_watch_;
    std::vector<pollfd> poll_fds_;
    // Calls whose registrations are brought up to date at the end of the round.
    std::vector<Call*> touched_;
    bool call_ended_ = false;  // a call ended this round: calls_ is swept
    // The earliest deadline of the calls (front time-outs, hang-up signals),
    // worked out again only after a call that may have one was touched.
    bool deadlines_stale_ = true;
    int64_t calls_deadline_ = 0;
    int signal_fd_ = -1;
    int devnull_ = -1;
    std::optional<DoorUser> door_user_;  // started as root: who the doors run as
    bool stopping_ = false;
    int64_t stop_deadline_ = 0;
    int64_t accept_paused_until_ = 0;
};

bool Server::start_listening() {
    std::string error;
    if (!listeners_.open(cfg_->listeners, error)) {
        std::fprintf(stderr, "qova-bbs: %s\n", error.c_str());
        return false;
    }
    const int64_t now = ticks_ms();
    if (mode_ == ServeMode::TestBbs) {
        const DoorEntry& d = cfg_->doors[0];
        console_.line("qova-bbs " + std::string(kBbsVersion) + " listening on " + listeners_.where(0) + " with " +
                          std::to_string(d.nodes) + (d.nodes == 1 ? " node" : " nodes") + "; door " + d.script,
                      now);
        console_.line("Node directories in " + cfg_->nodes_dir + "; " + doors_log_text(*cfg_) + "; Ctrl-C stops.", now);
        return true;
    }
    for (size_t i = 0; i < listeners_.size(); ++i) {
        const Listener& l = cfg_->listeners[i];
        console_.say("listening on %s for %s callers%s", listeners_.where(i).c_str(),
                     l.protocol == ListenProtocol::Rlogin ? "rlogin" : "telnet",
                     l.proxy ? " behind a PROXY protocol v2 sender" : "");
    }
    return true;
}

// SIGHUP to a door server: the configuration is read again. Callers in
// doors keep the configuration they started under; callers still at the
// front finish theirs under the old one too; new callers get the new one.
void Server::reload_config() {
    ServerConfig fresh;
    if (!reload_(fresh)) {
        console_.say("configuration not read again: it has mistakes (above); going on as before");
        return;
    }
    std::string error;
    // Listeners may close or change here: each is registered again after.
    forget_listeners();
    if (!listeners_.reopen(cfg_->listeners, fresh.listeners, error)) {
        console_.say("configuration not read again: %s; going on as before", error.c_str());
        return;
    }
    cfg_ = std::make_shared<const ServerConfig>(std::move(fresh));
    console_.say("configuration read again: %zu listener%s, %zu door%s, %zu linked system%s", cfg_->listeners.size(),
                 cfg_->listeners.size() == 1 ? "" : "s", cfg_->doors.size(), cfg_->doors.size() == 1 ? "" : "s",
                 cfg_->systems.size(), cfg_->systems.size() == 1 ? "" : "s");
    for (size_t i = 0; i < listeners_.size(); ++i)
        console_.say("listening on %s for %s callers%s", listeners_.where(i).c_str(),
                     cfg_->listeners[i].protocol == ListenProtocol::Rlogin ? "rlogin" : "telnet",
                     cfg_->listeners[i].proxy ? " behind a PROXY protocol v2 sender" : "");
}

void Server::accept_callers(size_t listener) {
    for (;;) {
        Accepted a;
        bool failed = false;
        if (!listeners_.accept_one(listener, a, failed)) {
            if (failed) {
                console_.say("cannot accept a caller: %s", strerror(errno));
                accept_paused_until_ = ticks_ms() + kAcceptPauseMs;
            }
            return;
        }
        std::string peer = peer_text(a.peer);
        // The test BBS's one door turns a caller away before any talk when
        // its nodes are all in use.
        const DoorEntry& only = cfg_->doors[0];
        if (mode_ == ServeMode::TestBbs && slots_.in_use(only.name) >= only.nodes) {
            char text[sizeof kBusyText + 16];
            std::snprintf(text, sizeof text, kBusyText, only.nodes);
            console_.say("busy %s turned away: all %d nodes in use", peer.c_str(), only.nodes);
            OutQueue out(kCallerQueueMax);
            out.push(text);
            close_call(a.fd, "busy " + peer, std::move(out));
            continue;
        }
        int one = 1;
        setsockopt(a.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // keys echo at once
        auto c = std::make_unique<Call>();
        c->events = &events_;
        touch(*c);
        c->config = cfg_;
        c->fd = a.fd;
        c->peer = peer;
        c->listener = a.listener;
        c->rlogin = cfg_->listeners[a.listener].protocol == ListenProtocol::Rlogin;
        c->front.emplace(*c->config, c->config->listeners[a.listener], a.peer, ticks_ms());
        // In the test BBS the node is the caller's from the start, as on a
        // BBS whose line rang.
        if (mode_ == ServeMode::TestBbs) {
            c->door = 0;
            c->node = slots_.take(only.name, only.nodes);
            console_.say("node %d %s connected", c->node, c->peer.c_str());
        } else {
            console_.say("%s connected", c->peer.c_str());
        }
        to_caller(*c, c->front->start());
        calls_.push_back(std::move(c));
    }
}

// Queues `bytes` for a caller whose door has not started and sends what the
// socket takes now. A caller who takes none of a whole queue is hung up on:
// the shut socket reads as a hang-up, which ends the call.
void Server::to_caller(Call& c, std::string_view bytes) {
    touch(c);
    if (!c.out.push(bytes) || !c.out.flush(c.fd)) shutdown(c.fd, SHUT_RDWR);
}

void Server::on_front_input(Call& c) {
    char buf[4096];
    ssize_t got = recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (got <= 0) {
        console_.say("%s hung up before the door started", c.who().c_str());
        end_call(c);
        return;
    }
    std::string reply;
    Front::State state = c.front->receive(std::string_view(buf, size_t(got)), reply, ticks_ms());
    if (c.front->take_peer_change()) {
        const std::string was = c.peer;
        c.peer = peer_text(c.front->peer());
        console_.say("%s is %s (PROXY header)", was.c_str(), c.peer.c_str());
    }
    to_caller(c, reply);
    const bool ask_window = c.front->take_window_request();
    after_front(c, state);
    // The client reports its window once asked, out of band, after the
    // answer to its request. Only a call that goes on asks: a relay
    // (HAProxy, stunnel) that gets the urgent byte with a farewell and the
    // close right behind it loses the farewell.
    if (ask_window && c.fd >= 0 && c.out.empty()) {
        const char ask = char(kRloginWindowRequest);
        send(c.fd, &ask, 1, MSG_OOB | MSG_NOSIGNAL | MSG_DONTWAIT);
    }
}

void Server::after_front(Call& c, Front::State state) {
    if (state == Front::State::Refused) {
        console_.say("%s %s", c.who().c_str(), c.front->reason().c_str());
        to_caller(c, c.front->farewell());
        end_call(c);
        return;
    }
    if (state != Front::State::Ready) return;
    const FrontResult& r = c.front->result();
    const ServerConfig& cfg = *c.config;
    if (c.config->listeners[c.listener].login)
        console_.say("%s logged in as %s", c.who().c_str(), console_text(r.user).c_str());
    const DoorEntry& d = cfg.doors[size_t(r.door)];
    if (d.ansi_required && terminal_lacks_ansi(r.terminal)) {
        after_front(c, c.front->turn_away(kNeedsAnsiText, "has a " + r.terminal + " terminal; " + d.name + " needs ANSI"));
        return;
    }
    if (r.system >= 0 && c.node == 0) {
        const LinkedSystem& s = cfg.systems[size_t(r.system)];
        int in_doors = 0;
        for (const auto& other : calls_) in_doors += other->system == s.tag && other->node > 0;
        if (in_doors >= s.max_callers) {
            after_front(c, c.front->turn_away(kSystemBusyText, "turned away: " + s.name + " has " +
                                                                   std::to_string(in_doors) +
                                                                   " callers in doors, its most"));
            return;
        }
    }
    if (c.node == 0) {
        c.door = r.door;
        c.node = slots_.take(d.name, d.nodes);
        if (c.node == 0) {
            std::string reply;
            c.door = -1;
            Front::State again = c.front->door_busy(reply, ticks_ms());
            to_caller(c, reply);
            after_front(c, again);
            return;
        }
    }
    start_door(c);
}

void Server::start_door(Call& c) {
    const FrontResult& r = c.front->result();
    const DoorEntry& d = c.door_entry();
    c.user = r.user;
    c.utf8 = r.utf8;
    c.system = r.system >= 0 ? c.config->systems[size_t(r.system)].tag : "";
    c.rlogin_in = c.front->rlogin_input();
    DoorStartPlan plan;
    plan.node_dir = mode_ == ServeMode::TestBbs ? c.config->nodes_dir + "/node" + std::to_string(c.node)
                                                : c.config->nodes_dir + "/" + d.name + "/node" + std::to_string(c.node);
    plan.user = door_user_ ? &*door_user_ : nullptr;
    plan.devnull = devnull_;
    if (!start_call_door(c, plan)) {
        console_.say("%s cannot start the door in %s: %s", c.who().c_str(), plan.node_dir.c_str(), strerror(errno));
        to_caller(c, kDoorFailedText);
        end_call(c);
        return;
    }
    // The door owns a caller it is not relayed for: what the front still
    // owed them is not sent behind its back.
    if (!c.relayed()) {
        c.out.flush(c.fd);
        c.out.clear();
    }
    // What an rlogin caller sent with the request is the door's first typing.
    if (!r.typed_ahead.empty()) {
        std::string keys;
        if (c.utf8) c.to_cp437.feed(r.typed_ahead, keys);
        else keys = r.typed_ahead;
        c.to_door.push(keys);
        c.to_door.flush(c.door_fd);
    }
    std::string screen = r.columns > 0 && r.rows > 0 ? std::to_string(r.columns) + "x" + std::to_string(r.rows)
                                                     : std::string("size not reported");
    std::string terminal = r.terminal.empty() ? "" : ", terminal " + r.terminal;
    std::string note = !r.negotiated ? ", telnet negotiation unanswered" : r.client_echo ? ", client kept its own echo" : "";
    std::string door = mode_ == ServeMode::TestBbs ? "" : " " + d.name;
    std::string user = mode_ == ServeMode::TestBbs ? "" : " for " + console_text(c.user);
    console_.say("%s%s door started%s, pid %d, screen %s%s%s, %s", c.who().c_str(), door.c_str(), user.c_str(),
                 int(c.pid), screen.c_str(), terminal.c_str(), note.c_str(), c.utf8 ? "UTF-8" : "CP437");
    c.front.reset();
}

void Server::on_caller_gone(Call& c) {
    touch(c);
    // The door's end of a relay sees the hang-up as the end of its stream.
    close_door_end(c);
    c.out.clear();
    if (c.caller_gone) return;
    c.caller_gone = true;
    c.hangup_at = ticks_ms() + kDropGraceMs;
    console_.say("%s caller dropped", c.who().c_str());
}

void Server::reap() {
    for (;;) {
        int status = 0;
        pid_t pid = waitpid(-1, &status, WNOHANG);
        if (pid <= 0) return;
        for (auto& cp : calls_) {
            Call& c = *cp;
            if (c.phase != Call::Phase::Running || c.pid != pid) continue;
            // A door that ended because its caller dropped may be reaped
            // before the hang-up itself was seen; show it first all the same.
            pollfd p{c.fd, POLLRDHUP, 0};
            if (!c.caller_gone && poll(&p, 1, 0) > 0) on_caller_gone(c);
            long secs = long((ticks_ms() - c.started + 500) / 1000);
            const std::string name = c.who();
            const char* who = name.c_str();
            const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            const char* meaning = exit_code_meaning(code);
            if (code == 0) {
                console_.say("%s exit code 0 after %ld s", who, secs);
            } else if (is_call_ending(code)) {
                // an ending of the call, not a fault of the door: door.log has nothing to say
                console_.say("%s exit code %d (%s) after %ld s", who, code, meaning, secs);
            } else if (meaning != nullptr) {
                console_.say("%s exit code %d (%s) after %ld s; see %s/door.log", who, code, meaning, secs,
                             c.dir.c_str());
            } else if (code > 0) {
                console_.say("%s exit code %d after %ld s; see %s/door.log", who, code, secs, c.dir.c_str());
            } else {
                console_.say("%s door killed by %s after %ld s; see %s/door.log", who,
                             signal_name(WTERMSIG(status)).c_str(), secs, c.dir.c_str());
            }
            c.pid = -1;
            call_ended_ = true;
            end_call(c);
        }
    }
}

// The call is over: the connection goes to the closing calls, the node is free.
void Server::end_call(Call& c) {
    if (c.fd < 0) return;
    touch(c);
    call_ended_ = true;
    // Out of the event set before the descriptors are handed on.
    events_.forget(c.caller_watch);
    events_.forget(c.door_watch);
    ClosingCall call;
    call.fd = c.fd;
    call.who = c.who();
    call.out = std::move(c.out);
    // A relayed door's last output is still in the pair: it follows as the
    // caller takes it.
    if (!c.caller_gone) {
        call.door_fd = c.door_fd;
        call.to_utf8 = c.to_utf8;
        call.translate = c.utf8;
        c.door_fd = -1;
    }
    close_door_end(c);
    if (stopping_) {
        call.farewell = mode_ == ServeMode::TestBbs ? kStoppingText : kServerStoppingText;
        call.hard = true;
    }
    closing_.add(std::move(call), ticks_ms());
    c.fd = -1;
    if (c.node > 0) slots_.give_back(c.door_entry().name, c.node);
    c.node = 0;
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

// Every caller is told, and every door ends as on a BBS hang-up: its exit
// handlers run.
void Server::begin_stop() {
    stopping_ = true;
    stop_deadline_ = ticks_ms() + kStopGraceMs;
    forget_listeners();
    listeners_.close_all();
    int running = 0;
    for (auto& cp : calls_) {
        Call& c = *cp;
        if (c.phase == Call::Phase::Front) {
            end_call(c);
        } else if (c.pid > 0) {
            signal_door(c.pid, SIGHUP);
            ++running;
        }
    }
    closing_.stop();
    console_.say("stopping; %d door%s running", running, running == 1 ? "" : "s");
}

void Server::kill_all_doors() {
    for (auto& cp : calls_) {
        Call& c = *cp;
        if (c.phase != Call::Phase::Running || c.pid < 0) continue;
        signal_door(c.pid, SIGKILL);
        int status;
        while (waitpid(c.pid, &status, 0) < 0 && errno == EINTR) {
        }
        console_.say("%s door killed by SIGKILL", c.who().c_str());
        c.pid = -1;
        end_call(c);
    }
}

bool Server::any_running() const {
    for (const auto& c : calls_)
        if (c->phase == Call::Phase::Running && c->pid > 0) return true;
    return false;
}

int64_t Server::calls_deadline() {
    if (!deadlines_stale_) return calls_deadline_;
    int64_t next = 0;
    auto consider = [&](int64_t at) {
        if (at > 0 && (next == 0 || at < next)) next = at;
    };
    for (const auto& c : calls_) {
        if (c->phase == Call::Phase::Front && c->fd >= 0) consider(c->front->deadline());
        if (c->phase == Call::Phase::Running && c->caller_gone) consider(c->hangup_at);
    }
    deadlines_stale_ = false;
    calls_deadline_ = next;
    return next;
}

int64_t Server::next_timeout(int64_t now) {
    int64_t next = -1;
    auto consider = [&](int64_t at) {
        if (at > 0 && (next < 0 || at < next)) next = at;
    };
    consider(calls_deadline());
    consider(closing_.next_deadline());
    consider(console_.deadline());
    if (stopping_) consider(stop_deadline_);
    if (!stopping_ && accept_paused_until_ > now) consider(accept_paused_until_);
    return next < 0 ? -1 : std::max<int64_t>(0, next - now);
}

void Server::run_timers(int64_t now) {
    const int64_t due = calls_deadline();
    for (size_t i = 0; due > 0 && now >= due && i < calls_.size(); ++i) {
        Call& c = *calls_[i];
        if (c.phase == Call::Phase::Front && c.fd >= 0 && c.front->deadline() > 0 && now >= c.front->deadline()) {
            touch(c);
            std::string reply;
            Front::State state = c.front->on_deadline(reply, now);
            to_caller(c, reply);
            after_front(c, state);
        }
        if (c.phase == Call::Phase::Running && c.caller_gone && c.hangup_at > 0 && now >= c.hangup_at) {
            if (c.hangup_signals == 0) {
                console_.say("%s door still running %lld s after the caller dropped; sending SIGHUP", c.who().c_str(),
                             (long long)(kDropGraceMs / 1000));
                signal_door(c.pid, SIGHUP);
                c.hangup_at = now + kDropGraceMs;
            } else {
                signal_door(c.pid, SIGKILL);
                c.hangup_at = 0;
            }
            ++c.hangup_signals;
            touch(c);
        }
    }
    if (due > 0 && now >= due) deadlines_stale_ = true;
    closing_.run_timers(now);
    console_.run_timers(now);
    if (stopping_ && now >= stop_deadline_) kill_all_doors();
}

// The call's state changed this round: its registrations are brought up
// to date before the next wait.
void Server::touch(Call& c) {
    if (c.touched) return;
    c.touched = true;
    touched_.push_back(&c);
}

// Registers what the call's socket and its door's end wait for now.
void Server::watch(Call& c) {
    c.touched = false;
    uint32_t caller = 0, door = 0;
    if (c.fd >= 0 && !c.caller_gone) {
        if (c.phase == Call::Phase::Front) {
            caller = POLLIN | (c.out.empty() ? 0 : POLLOUT);
        } else if (c.relayed()) {
            caller = uint16_t(relay_caller_events(c));
            door = uint16_t(relay_door_events(c));
        } else {
            // The door owns the input: only a hang-up is watched for here.
            caller = POLLRDHUP;
        }
    }
    events_.set(c.caller_watch, c.fd, caller, call_tag(c, kCallerEvent));
    events_.set(c.door_watch, c.door_fd, door, call_tag(c, kDoorEvent));
    // A call at the front or whose caller dropped has a deadline that may have moved.
    if (c.phase == Call::Phase::Front || c.caller_gone) deadlines_stale_ = true;
}

void Server::watch_listeners() {
    const bool accepting = !stopping_ && ticks_ms() >= accept_paused_until_;
    listener_watches_.resize(listeners_.size());
    for (size_t i = 0; i < listeners_.size(); ++i)
        events_.set(listener_watches_[i], accepting ? listeners_.fd(i) : -1, POLLIN, uint64_t(i) << 2 | kListenerEvent);
}

void Server::forget_listeners() {
    for (Watch& w : listener_watches_) events_.forget(w);
}

// Waits for the next events, up to `timeout` ms. The calls wait in the event
// set alone; while connections are closing or the console waits, a poll
// waits on those and on the event set's descriptor together. Returns the
// number of events in `ready`; `closing_ready` says poll_fds_ has answers.
int Server::wait(int64_t timeout, epoll_event* ready, bool& closing_ready) {
    const int ms = timeout > INT32_MAX ? INT32_MAX : int(timeout);
    closing_ready = false;
    if (closing_.size() == 0 && console_.poll_fd() < 0) return events_.wait(ready, kMaxEvents, ms);
    poll_fds_.clear();
    // The connections being closed come first, so they are served before
    // anything in this round can add or close one.
    closing_.poll_set(poll_fds_);
    poll_fds_.push_back({console_.poll_fd(), POLLOUT, 0});
    poll_fds_.push_back({events_.fd(), POLLIN, 0});
    const int rc = poll(poll_fds_.data(), poll_fds_.size(), ms);
    if (rc <= 0) return rc;
    closing_ready = true;
    return poll_fds_.back().revents ? events_.wait(ready, kMaxEvents, 0) : 0;
}

void Server::on_event(const epoll_event& ev) {
    const uint64_t kind = ev.data.u64 & 3;
    const short revents = short(ev.events);
    if (kind == kListenerEvent) {
        const size_t index = size_t(ev.data.u64 >> 2);
        if (!stopping_ && index < listeners_.size()) accept_callers(index);
        return;
    }
    Call& c = *reinterpret_cast<Call*>(uintptr_t(ev.data.u64 & ~uint64_t(3)));
    touch(c);
    // The call may have ended, or its door's end closed, earlier in this round.
    if (kind == kDoorEvent) {
        if (c.phase == Call::Phase::Running && c.door_fd >= 0 &&
            relay_door_side(c, revents) == RelayOutcome::CallerGone)
            on_caller_gone(c);
        return;
    }
    if (c.fd < 0 || c.caller_gone) return;
    if (c.phase == Call::Phase::Front) {
        if (revents & POLLOUT && !c.out.flush(c.fd)) {
            console_.say("%s hung up before the door started", c.who().c_str());
            end_call(c);
            return;
        }
        if (revents & (POLLIN | POLLHUP | POLLERR)) on_front_input(c);
    } else if (c.relayed()) {
        if (relay_caller_side(c, revents) == RelayOutcome::CallerGone) on_caller_gone(c);
        else if (c.rlogin && c.rlogin_in.take_window_change())
            console_.say("%s window %dx%d", c.who().c_str(), c.rlogin_in.window().columns,
                         c.rlogin_in.window().rows);
    } else {
        on_caller_gone(c);
    }
}

void Server::on_signal(int signo) {
    if (signo == SIGCHLD) reap();
    else if (signo == SIGHUP && reload_ && !stopping_) reload_config();
    else if (!stopping_) begin_stop();
    else stop_deadline_ = 0;  // a second Ctrl-C: no more waiting
}

int Server::run() {
    // A door server under systemd logs to the journal, which stamps each line itself.
    if (mode_ == ServeMode::DoorServer) {
        console_.open(STDERR_FILENO);
        if (std::getenv("JOURNAL_STREAM")) console_.set_stamps(false);
    } else {
        console_.open(STDOUT_FILENO);
    }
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
    if (geteuid() == 0 && cfg_->run_as.empty() && mode_ == ServeMode::DoorServer) {
        std::fprintf(stderr, "qova-bbs: started as root with no run_as user in %s: doors never run as root\n",
                     cfg_->source.c_str());
        return 2;
    }
    if (geteuid() == 0 && !cfg_->run_as.empty()) {
        DoorUser u;
        std::string error;
        if (!find_door_user(cfg_->run_as, u, error)) {
            std::fprintf(stderr, "qova-bbs: %s (run_as in %s)\n", error.c_str(), cfg_->source.c_str());
            return 2;
        }
        door_user_ = u;
        console_.say("doors run as %s (uid %d)", cfg_->run_as.c_str(), int(u.uid));
    }
    if (!start_listening()) return 2;

    if (!events_.open()) {
        std::fprintf(stderr, "qova-bbs: cannot set up: %s\n", strerror(errno));
        return 2;
    }
    events_.set(signal_watch_, signal_fd_, POLLIN, kSignalEvent);
    epoll_event ready[kMaxEvents];
    // A stopping server ends once its doors have ended and their callers
    // have had the last of their output.
    while (!stopping_ || any_running() || closing_.delivering()) {
        watch_listeners();
        bool closing_ready = false;
        const int n = wait(next_timeout(ticks_ms()), ready, closing_ready);
        if (n < 0 && errno != EINTR) {
            std::fprintf(stderr, "qova-bbs: waiting failed: %s\n", strerror(errno));
            return 2;
        }
        if (closing_ready) {
            const int64_t now = ticks_ms();
            const size_t closing_fds = poll_fds_.size() - 2;
            closing_.on_events(poll_fds_.data(), closing_fds, now);
            if (poll_fds_[closing_fds].revents) console_.on_writable(now);
        }
        // Signals last: a reload or a stop changes what this round's
        // answers refer to.
        bool signalled = false;
        for (int k = 0; k < n; ++k) {
            if ((ready[k].data.u64 & 3) == kSignalEvent) signalled = true;
            else on_event(ready[k]);
        }
        if (signalled) {
            signalfd_siginfo info;
            while (read(signal_fd_, &info, sizeof info) == sizeof info) on_signal(int(info.ssi_signo));
        }
        run_timers(ticks_ms());
        for (Call* c : touched_) watch(*c);
        touched_.clear();
        if (call_ended_) {
            std::erase_if(calls_, [](const std::unique_ptr<Call>& c) { return c->fd < 0 && c->pid < 0; });
            call_ended_ = false;
        }
    }
    closing_.close_all();
    console_.say("stopped");
    console_.drain(kConsoleDrainMs);
    return 0;
}

}  // namespace

int bbs_serve(const ServerConfig& config, ServeMode mode, ConfigReloader reload) {
    Server server(config, mode, std::move(reload));
    return server.run();
}
