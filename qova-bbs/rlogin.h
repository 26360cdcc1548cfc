#pragma once
// rlogin (RFC 1282) as the door server receives it from a BBS that links a
// caller over: the opening request, read as it arrives, and the caller's
// stream after it with the client's window size reports taken out. Also the
// two telnet forms the server needs to pass an rlogin caller on to a door
// that reads telnet. Bytes in, bytes out; the server owns the sockets.
#include <cstddef>
#include <string>
#include <string_view>

// The server's answer to a good request: one zero byte, after which both
// sides are in data transfer mode.
constexpr char kRloginAccept = '\0';
// Sent as TCP urgent data (send with MSG_OOB) right after the answer, this
// byte asks the client for its window size: the client then reports it at
// once and again whenever the window changes. It must go out of band; in
// the data stream the client would take it for output and show it.
constexpr unsigned char kRloginWindowRequest = 0x80;

// The longest user name field taken. Linking BBSes put a user name, an
// alias or a password in these; none comes near it.
constexpr size_t kRloginUserMax = 256;
// The longest terminal field taken, speed included ("ansi-bbs/38400").
constexpr size_t kRloginTerminalMax = 64;
// A longer speed reads as this one; the speed only ever reaches a dropfile.
constexpr long kRloginSpeedMax = 2147483647;

// The request as the client sent it.
struct RloginRequest {
    std::string field1;    // the client's user name by the RFC; linking BBSes differ on what goes where
    std::string field2;    // the server's user name by the RFC
    std::string terminal;  // the terminal type, without its "/speed"
    long speed = 0;        // the number after the slash; 0 when the field has no slash
};

enum class RloginStatus { NeedMore, Done, Refused };

// Reads the request `\0field1\0field2\0terminal/speed\0`. The user fields
// may hold any byte but NUL and control characters (each goes on a line of
// its own in a dropfile); the terminal field holds no control character.
class RloginHandshake {
public:
    // Takes the client's next bytes, split anywhere. Once Done, later bytes
    // are kept for take_rest(); once Refused, they are ignored.
    RloginStatus feed(std::string_view bytes);
    RloginStatus status() const { return status_; }
    // The request; complete once Done.
    const RloginRequest& request() const { return request_; }
    // Why the request was refused, in one line; "" unless Refused.
    const std::string& reason() const { return reason_; }
    // The bytes that came after the request (the caller's first typing),
    // handed over once; "" before Done.
    std::string take_rest();

private:
    void take(unsigned char b);
    void finish();
    void refuse(std::string reason);

    RloginStatus status_ = RloginStatus::NeedMore;
    int field_ = 0;  // 0 before the leading zero byte, then 1, 2 and 3 (terminal/speed)
    std::string terminal_field_;
    RloginRequest request_;
    std::string reason_;
    std::string rest_;
};

// The door a terminal type of the form "xtrn=<door>" asks for ("xtrn" in
// any case, the name as sent); "" when it names no door. The handshake
// refuses a request whose door name is empty or holds anything but ASCII
// letters, digits, '-' and '_', so the name from a finished handshake is
// always safe to look up as a file name.
std::string rlogin_door(std::string_view terminal);

// The client's window as it reported it; 0 until the first report.
struct RloginWindow {
    int rows = 0;
    int columns = 0;
};

// The caller's stream after the handshake. The client reports its window
// in band as 0xFF 0xFF 's' 's' and then rows, columns, x pixels and
// y pixels, each 16 bits big-endian; such reports are taken out of the data.
class RloginInput {
public:
    // Appends the caller's data in `bytes` to `out`, window reports taken
    // out. A report split between reads is joined; bytes that only began
    // like one come out unchanged, in order, once the next bytes show it.
    void feed(std::string_view bytes, std::string& out);
    // The latest size the client reported.
    RloginWindow window() const { return window_; }
    // True when a report since the last call changed the rows or columns;
    // clears the mark.
    bool take_window_change();

private:
    void take(unsigned char b, std::string& out);
    void on_report();

    unsigned char held_[12];  // a report so far, or the bytes that may start one
    size_t held_count_ = 0;
    RloginWindow window_;
    bool window_changed_ = false;
};

// The telnet subnegotiation that tells a door the window size: IAC SB NAWS,
// the columns and the rows as 16 bits big-endian (each clamped to
// 0-65535, a 0xFF byte doubled), IAC SE.
std::string telnet_naws(const RloginWindow& window);
// Appends `data` to `out` with every 0xFF doubled, so that a telnet peer
// reads all of it as data.
void telnet_escape(std::string_view data, std::string& out);
