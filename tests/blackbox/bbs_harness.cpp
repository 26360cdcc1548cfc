/*
 * Runs the test BBS as a child process and plays telnet callers against it over loopback. Nothing
 * here reads in the background: console output and socket data arrive only while a waiting method
 * calls its class's pump, which polls, reads one chunk and appends it to a buffer the wait then
 * searches. BbsRun searches its console text from the start each time, while TelnetClient keeps a
 * position in screen that successful waits move forward. An install has to be filled before a
 * BbsRun starts in it, and the port read from the console before a client can connect.
 */
#include "bbs_harness.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <stdexcept>

#include "door_caller.h"

namespace fs = std::filesystem;

namespace {

constexpr unsigned char IAC = 255, SB = 250, WILL = 251, WONT = 252, DO = 253, DONT = 254, SE = 240;
constexpr unsigned char ECHO = 1, SGA = 3, TTYPE = 24, NAWS = 31, TSPEED = 32;

// Steady rather than wall-clock time, so a clock adjustment can't stretch or cut short a deadline.
int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::string cmd(unsigned char verb, unsigned char opt) { return {char(IAC), char(verb), char(opt)}; }

}  // namespace

// Call once per install: the copies throw if a target file already exists.
void add_bbs_and_doors(const TempInstall& inst) {
    fs::copy_file(QOVA_BBS_EXE, inst.path("qova-bbs"));
    fs::permissions(inst.path("qova-bbs"), fs::perms::owner_all);
    install_real_library(inst);
    fs::copy(QOVA_SOURCE_DIR "/doors", inst.path("doors"), fs::copy_options::recursive);
}

BbsRun::BbsRun(const TempInstall& inst, const std::vector<std::string>& args) {
    RunOptions o;
    o.args = args;
    o.cwd = inst.dir();
    proc_.start(inst.path("qova-bbs"), o);
}

// One that ignores Ctrl-C is killed as proc_ goes.
BbsRun::~BbsRun() { stop(10000); }

// True means only that the output hasn't ended: a time-out or an interrupted call returns true
// with nothing read, so callers keep their own deadline.
bool BbsRun::pump(int timeout_ms) {
    if (ended_) return false;
    pollfd p{proc_.out_fd(), POLLIN, 0};
    if (poll(&p, 1, std::max(timeout_ms, 0)) <= 0) return true;
    char buf[4096];
    ssize_t n = read(proc_.out_fd(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) return true;
    if (n <= 0) {
        ended_ = true;
        return false;
    }
    out_.append(buf, size_t(n));
    return true;
}

// Consumes nothing, so a line printed long ago matches at once. With "ab\nnode 1 x\n" and the text
// "1", the match is at 8, the line runs from 3 to 11, and "node 1 x" is returned.
std::string BbsRun::wait_line(const std::string& text, int timeout_ms) {
    int64_t deadline = now_ms() + timeout_ms;
    for (;;) {
        size_t at = out_.find(text);
        if (at != std::string::npos) {
            size_t begin = out_.rfind('\n', at);
            begin = begin == std::string::npos ? 0 : begin + 1;
            size_t end = out_.find('\n', at);
            // A match without its newline may be half a line, so reading goes on until the rest
            // arrives.
            if (end != std::string::npos) return out_.substr(begin, end - begin);
        }
        int64_t left = deadline - now_ms();
        if (left <= 0 || !pump(int(left))) {
            // Time or output ran out: the unfinished line is returned as it stands. On the very
            // first line rfind gives npos, and npos + 1 wraps to 0.
            if (at != std::string::npos) return out_.substr(out_.rfind('\n', at) + 1);
            return "";
        }
    }
}

bool BbsRun::shows_now(const std::string& text) {
    for (;;) {
        // pump also returns true when nothing is waiting, so this separate poll is what ends the
        // loop once the pipe is empty.
        pollfd p{proc_.out_fd(), POLLIN, 0};
        if (ended_ || poll(&p, 1, 0) <= 0 || !pump(0)) break;
    }
    return out_.find(text) != std::string::npos;
}

int BbsRun::port(const std::string& protocol) {
    std::string line = wait_line(protocol.empty() ? " listening on " : " for " + protocol + " callers");
    size_t at = line.find(" listening on ");
    if (at == std::string::npos) return 0;
    size_t colon = line.find(':', at);
    size_t space = line.find(' ', colon);
    return colon == std::string::npos ? 0 : std::stoi(line.substr(colon + 1, space - colon - 1));
}

int BbsRun::stop(int timeout_ms) {
    // kill with a pid of 0 or below would signal a whole process group, or more, instead of one
    // child.
    if (proc_.pid() <= 0) return -1;
    kill(proc_.pid(), SIGINT);
    int64_t deadline = now_ms() + timeout_ms;
    RunResult r;
    if (!proc_.wait(timeout_ms, r, [this] {
        // The console is drained during the wait, or a BBS blocked on a full pipe might never
        // exit. After end of output pump returns at once, and the short sleep keeps this from
        // spinning.
        if (!pump(20)) usleep(2000);
    })) return -1;
    // Output can remain in the pipe after the exit; it is read up to the same deadline so that
    // console() holds the last lines.
    while (now_ms() < deadline && pump(int(deadline - now_ms()))) {
    }
    return r.exited ? r.exit_code : -1;
}

TelnetClient::TelnetClient(int port, ClientStyle style) : style_(std::move(style)) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Set before connect, because the segment size and the window are announced in the handshake.
    if (style_.slow_reader) {
        int window = 4096, segment = 536;
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
        setsockopt(fd_, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
    }
    if (!style_.source.empty()) {
        sockaddr_in from{};
        from.sin_family = AF_INET;
        if (inet_pton(AF_INET, style_.source.c_str(), &from.sin_addr) != 1 ||
            bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
            // The destructor doesn't run when a constructor throws, so the socket is closed by
            // hand.
            close(fd_);
            throw std::runtime_error("bind to " + style_.source);
        }
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (fd_ >= 0) close(fd_);
        throw std::runtime_error("connect to the BBS");
    }
    sockaddr_in me{};
    socklen_t len = sizeof me;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&me), &len);
    char host[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &me.sin_addr, host, sizeof host);
    address_ = std::string(host) + ":" + std::to_string(ntohs(me.sin_port));
    if (style_.telnet && style_.offers) {
        // A terminal program's opening, before it has heard anything.
        std::string hello = cmd(WILL, NAWS) + cmd(WILL, TSPEED) + cmd(WILL, TTYPE) + cmd(DO, ECHO) +
                            cmd(WILL, SGA) + cmd(DO, SGA);
        // Recorded as already sent, so the BBS's replies to these offers aren't answered with the
        // same commands again.
        sent_ = {cmd(WILL, NAWS), cmd(WILL, TSPEED), cmd(WILL, TTYPE), cmd(DO, ECHO), cmd(WILL, SGA), cmd(DO, SGA)};
        send(hello);
    }
}

TelnetClient::~TelnetClient() { drop(); }

// Can be called repeatedly, and the destructor relies on that. It also marks the connection
// closed, so a later wait_closed returns true at once.
void TelnetClient::drop() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    closed_ = true;
}

// Loops because one call may take only part of the bytes. MSG_NOSIGNAL turns a closed peer into an
// error return instead of a SIGPIPE that would kill the test; the failure itself isn't reported.
void TelnetClient::send(const std::string& bytes) {
    size_t off = 0;
    while (fd_ >= 0 && off < bytes.size()) {
        ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        off += size_t(n);
    }
}

void TelnetClient::type(const std::string& text) {
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '\r') out += '\0';
        // Without the cast a signed char holding 0xFF would be -1 and never equal 255.
        if (static_cast<unsigned char>(c) == IAC) out += c;
    }
    send(out);
}

// Logs each command before looking at the style, so a client that never answers still records what
// it was asked. WONT and DONT get no reply.
void TelnetClient::on_command(unsigned char verb, unsigned char opt) {
    const char* word = verb == WILL ? "WILL" : verb == WONT ? "WONT" : verb == DO ? "DO" : "DONT";
    commands += std::string(commands.empty() ? "" : " ") + word + " " + std::to_string(opt);
    if (!style_.telnet) return;
    // Answering each command at most once keeps the two sides from acknowledging each other
    // endlessly.
    auto once = [this](const std::string& c) {
        if (std::find(sent_.begin(), sent_.end(), c) != sent_.end()) return;
        sent_.push_back(c);
        send(c);
    };
    if (verb == WILL) {
        if (opt == ECHO || opt == SGA) once(cmd(DO, opt));
        else once(cmd(DONT, opt));
    } else if (verb == DO) {
        if (opt == NAWS) {
            once(cmd(WILL, NAWS));
            std::string size{char(IAC), char(SB), char(NAWS)};
            // Two bytes each, high byte first: 100x40 goes out as 0 100 0 40. A 255 is doubled so
            // it isn't read as IAC. The size is sent for every DO NAWS, even when the WILL was
            // already sent.
            for (int v : {style_.columns >> 8, style_.columns & 255, style_.rows >> 8, style_.rows & 255}) {
                size += char(v);
                if (v == IAC) size += char(v);
            }
            send(size + char(IAC) + char(SE));
        } else if (opt == TTYPE || opt == SGA) {
            once(cmd(WILL, opt));
        } else {
            once(cmd(WONT, opt));
        }
    }
}

// state_, verb_ and sb_ persist between calls, so a command split across two reads is still
// decoded whole.
bool TelnetClient::pump(int timeout_ms) {
    if (fd_ < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, std::max(timeout_ms, 0)) <= 0) return true;
    unsigned char buf[4096];
    ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) return true;
    if (n <= 0) {
        closed_ = true;
        return false;
    }
    raw.append(reinterpret_cast<char*>(buf), size_t(n));
    for (ssize_t i = 0; i < n; ++i) {
        unsigned char b = buf[i];
        switch (state_) {
            case 0:
                if (b == IAC) state_ = 1;
                else screen += char(b);
                break;
            case 1:
                if (b == WILL || b == WONT || b == DO || b == DONT) {
                    verb_ = b;
                    state_ = 2;
                } else if (b == SB) {
                    sb_.clear();
                    state_ = 3;
                } else {
                    // IAC IAC is one literal 255 of data; other two-byte commands are dropped from
                    // screen and not logged, though raw keeps them.
                    if (b == IAC) screen += char(b);
                    state_ = 0;
                }
                break;
            case 2:
                on_command(verb_, b);
                state_ = 0;
                break;
            case 3:
                if (b == IAC) state_ = 4;
                else sb_ += char(b);
                break;
            case 4:
                if (b == SE) {
                    commands += std::string(commands.empty() ? "" : " ") + "SB";
                    for (unsigned char c : sb_) commands += " " + std::to_string(c);
                    commands += " SE";
                    // A request for the terminal type (24 1) is answered with 24 0 and the name.
                    // It is logged as "SB 24 1 SE".
                    if (style_.telnet && sb_.size() == 2 && sb_[0] == char(TTYPE) && sb_[1] == 1)
                        send(std::string{char(IAC), char(SB), char(TTYPE), 0} + style_.terminal + char(IAC) + char(SE));
                    state_ = 0;
                } else {
                    // A doubled 255 inside a subnegotiation counts as one data byte.
                    sb_ += char(b);
                    state_ = 3;
                }
                break;
        }
    }
    return true;
}

bool TelnetClient::wait_for(const std::string& text, int timeout_ms) { return wait_for_any({text}, timeout_ms) == 0; }

// The earliest match on the screen wins, not the first in the list; on a tie the lower index does.
// If "Lower! Right!" is unread and the texts are Higher!, Lower!, Right!, it returns 1 and moves
// seen_ 6 past the match, leaving "Right!" for the next wait.
int TelnetClient::wait_for_any(const std::vector<std::string>& texts, int timeout_ms) {
    int64_t deadline = now_ms() + timeout_ms;
    for (;;) {
        size_t best = std::string::npos;
        int which = -1;
        for (size_t i = 0; i < texts.size(); ++i) {
            size_t at = screen.find(texts[i], seen_);
            if (at < best) {
                best = at;
                which = int(i);
            }
        }
        if (which >= 0) {
            seen_ = best + texts[size_t(which)].size();
            return which;
        }
        int64_t left = deadline - now_ms();
        if (left <= 0 || !pump(int(left))) return -1;
    }
}

bool TelnetClient::wait_closed(int timeout_ms) {
    int64_t deadline = now_ms() + timeout_ms;
    while (!closed_) {
        int64_t left = deadline - now_ms();
        if (left <= 0) return false;
        // Data still queued has to be read before the close becomes visible; it lands in screen as
        // usual.
        pump(int(left));
    }
    return true;
}

std::string hash_secret_with(const TempInstall& inst, const std::string& secret) {
    RunOptions o;
    o.args = {"--hash-secret"};
    o.input_pipe = true;
    Process p;
    p.start(inst.path("qova-bbs"), o);
    const std::string line = secret + "\n";
    const bool sent = ::write(p.in_fd(), line.data(), line.size()) == ssize_t(line.size());
    // Ends the child's standard input after the one line.
    close(p.in_fd());
    RunResult r = p.finish();
    const std::string hash = r.out.substr(0, r.out.find('\n'));
    // A first line that doesn't start with "$", such as an error message, counts as no hash.
    return sent && hash.starts_with("$") ? hash : std::string();
}

std::string run_as_line_for(const TempInstall& inst) {
    if (geteuid() != 0) return "";
    for (const std::string& p : {inst.dir(), inst.exe()}) fs::permissions(p, fs::perms(0755));
    return "run_as = \"nobody\"\n";
}
