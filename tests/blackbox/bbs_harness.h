#pragma once
// The test BBS run as a child with its console read as it comes, and a
// scripted telnet client that behaves like the clients callers use.
#include <sys/types.h>

#include <string>
#include <vector>

#include "harness.h"

// An install with qova-bbs beside qova, the real runtime library and the
// sample doors in doors/.
void add_bbs_and_doors(const TempInstall& inst);

class BbsRun {
public:
    // Starts the install's qova-bbs with `args` in the install directory.
    BbsRun(const TempInstall& inst, const std::vector<std::string>& args);
    ~BbsRun();
    BbsRun(const BbsRun&) = delete;
    BbsRun& operator=(const BbsRun&) = delete;

    // The port from the listening line; 0 when none came in time. A door
    // server's line for `protocol` ("rlogin", "telnet") when one is given.
    int port(const std::string& protocol = "");
    // The first console line holding `text`, waiting for it; "" after the time-out.
    std::string wait_line(const std::string& text, int timeout_ms = 15000);
    // Everything the console showed so far.
    const std::string& console() const { return out_; }
    // Whether the console holds `text`, after reading all it has written by now.
    bool shows_now(const std::string& text);
    // Ctrl-C, then the exit code once it ends; -1 when it had to be killed.
    int stop(int timeout_ms = 15000);
    pid_t pid() const { return proc_.pid(); }

private:
    bool pump(int timeout_ms);  // reads what is there; false at end of output

    Process proc_;
    bool ended_ = false;  // its output has closed
    std::string out_;
};

// What the client does at connect.
struct ClientStyle {
    bool telnet = true;           // false: a raw TCP client that never answers a command
    bool offers = true;           // sends its own offers at once, as terminal programs do
    int columns = 80;
    int rows = 25;
    std::string terminal = "ANSI";
    // A small receive window and small segments, so the BBS's side of the
    // connection holds little for a caller who stops reading.
    bool slow_reader = false;
    // The local address to connect from ("127.0.0.2", say); the system's
    // choice when empty.
    std::string source;
};

class TelnetClient {
public:
    explicit TelnetClient(int port, ClientStyle style = {});
    ~TelnetClient();
    TelnetClient(const TelnetClient&) = delete;
    TelnetClient& operator=(const TelnetClient&) = delete;

    // "<local address>:<local port>", as the BBS console shows this caller.
    const std::string& address() const { return address_; }
    // Waits until `text` shows after what earlier waits consumed.
    bool wait_for(const std::string& text, int timeout_ms = 15000);
    // Index of the first of `texts` to show next, or -1 after the time-out.
    int wait_for_any(const std::vector<std::string>& texts, int timeout_ms = 15000);
    // Types `text`: 0xFF doubled, each CR sent as CR NUL as telnet clients send Enter.
    void type(const std::string& text);
    // Sends `bytes` as they are (an rlogin client's request and typing).
    void send_raw(const std::string& bytes) { send(bytes); }
    // True once the BBS has closed the connection.
    bool wait_closed(int timeout_ms = 15000);
    // Hangs up at once.
    void drop();
    // The connection, for a test that drives it from a thread of its own
    // (through a dup: the client itself is not for two threads).
    int fd() const { return fd_; }

    std::string screen;    // the data received, telnet commands removed
    std::string commands;  // the telnet commands received, as words ("WILL 1 DO 31 ...")
    std::string raw;       // every byte received

private:
    bool pump(int timeout_ms);  // false once the connection is closed
    void on_command(unsigned char verb, unsigned char opt);
    void send(const std::string& bytes);

    ClientStyle style_;
    int fd_ = -1;
    bool closed_ = false;
    std::string address_;
    size_t seen_ = 0;
    int state_ = 0;  // 0 data, 1 IAC, 2 verb, 3 SB, 4 SB IAC
    unsigned char verb_ = 0;
    std::string sb_;
    std::vector<std::string> sent_;  // commands already sent, never repeated
};

// A linked system's secret hash, made as a sysop makes it: the install's
// `qova-bbs --hash-secret` with `secret` on its standard input; "" when it
// printed none.
std::string hash_secret_with(const TempInstall& inst, const std::string& secret);
// The [server] line a door server's configuration needs when the tests run
// as root (doors never run as root): run_as "nobody", with the install made
// readable to that user; "" otherwise.
std::string run_as_line_for(const TempInstall& inst);
