/*
 * Turns an rlogin client's bytes into a request, a plain data stream and window sizes, working
 * byte by byte so that a read may end anywhere. The handshake collects three zero-terminated
 * fields, checks them as they grow, and splits the speed off the last one when it closes; what
 * follows in the same read is kept to be fetched. After that the input filter holds back bytes
 * that may begin a window report and lets them go once they prove to be data. Two free functions
 * write a window size and raw data in telnet form.
 */
#include "rlogin.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "telnet_negotiation.h"
#include "util/telnet.h"

namespace {

// The start of a window report; its eight bytes of values follow.
constexpr unsigned char kReportMagic[4] = {0xFF, 0xFF, 's', 's'};
// 4 bytes of magic and four 16-bit values: 4 + 4 * 2 = 12, which is also the size of held_, so the
// two must change together.
constexpr size_t kReportSize = 12;

constexpr char kDoorPrefix[] = "xtrn=";
// sizeof counts the closing NUL too; without it the prefix is 5 bytes.
constexpr size_t kDoorPrefixSize = sizeof kDoorPrefix - 1;

bool is_control(unsigned char b) { return b < 0x20 || b == 0x7F; }

bool is_door_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool names_door(std::string_view terminal) {
    if (terminal.size() < kDoorPrefixSize) return false;
    for (size_t i = 0; i < kDoorPrefixSize; ++i) {
        char c = terminal[i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != kDoorPrefix[i]) return false;
    }
    return true;
}

// Why the door name in `terminal` cannot be taken; nullptr when it can, or
// when the terminal type names no door.
const char* door_problem(std::string_view terminal) {
    if (!names_door(terminal)) return nullptr;
    std::string_view name = terminal.substr(kDoorPrefixSize);
    if (name.empty()) return "the terminal type asks for a door but names none";
    for (char c : name)
        if (!is_door_char(c)) return "the door name holds something other than letters, digits, - and _";
    return nullptr;
}

// Anything but 1 and 2 reads as the terminal field, so this fits only once the leading zero byte
// has moved field_ past 0.
const char* field_name(int field) {
    return field == 1 ? "the first user name" : field == 2 ? "the second user name" : "the terminal field";
}

// " (0x1B)": which byte a reason is about.
std::string byte_text(unsigned char b) {
    char text[16];
    std::snprintf(text, sizeof text, " (0x%02X)", b);
    return text;
}

}  // namespace

RloginStatus RloginHandshake::feed(std::string_view bytes) {
    size_t i = 0;
    while (i < bytes.size() && status_ == RloginStatus::NeedMore) take(static_cast<unsigned char>(bytes[i++]));
    // The loop stops right after the byte that completes the request, so `i` is where the caller's
    // typing starts. In a call made when already Done it is still 0 and the whole read is kept.
    if (status_ == RloginStatus::Done) rest_.append(bytes.substr(i));
    return status_;
}

std::string RloginHandshake::take_rest() {
    std::string rest;
    rest.swap(rest_);
    return rest;
}

void RloginHandshake::refuse(std::string reason) {
    status_ = RloginStatus::Refused;
    reason_ = std::move(reason);
}

void RloginHandshake::take(unsigned char b) {
    if (field_ == 0) {
        if (b != 0) return refuse("the request does not start with a zero byte");
        field_ = 1;
        return;
    }
    if (b == 0) {
        // The zero byte that closes field 3 ends the request; the earlier ones only move on to the
        // next field, which may thus be empty.
        if (field_ == 3) return finish();
        ++field_;
        return;
    }
    std::string& field = field_ == 1 ? request_.field1 : field_ == 2 ? request_.field2 : terminal_field_;
    const size_t max = field_ == 3 ? kRloginTerminalMax : kRloginUserMax;
    // Refused as soon as it is too long: a client that never sends the
    // zero byte must not make the server hold more.
    if (field.size() == max) return refuse(field_name(field_) + (" runs past " + std::to_string(max) + " bytes"));
    if (is_control(b)) return refuse(field_name(field_) + (" holds a control character" + byte_text(b)));
    field += char(b);
}

void RloginHandshake::finish() {
    // The first slash divides the field, so "ansi/9600/8N1" leaves "9600/8N1" as the speed and is
    // refused. With no slash, npos as the count takes the whole field.
    const size_t slash = terminal_field_.find('/');
    request_.terminal = terminal_field_.substr(0, slash);
    if (slash != std::string::npos) {
        std::string_view digits = std::string_view(terminal_field_).substr(slash + 1);
        if (digits.empty()) return refuse("no speed after the terminal type");
        long speed = 0;
        for (char c : digits) {
            if (c < '0' || c > '9') return refuse("the speed is not a number");
            // Tests before multiplying, so the sum cannot overflow. From 214748364 a 7 gives
            // exactly 2147483647, while an 8 gives the maximum instead; once there, further digits
            // leave it there.
            speed = speed > (kRloginSpeedMax - (c - '0')) / 10 ? kRloginSpeedMax : speed * 10 + (c - '0');
        }
        request_.speed = speed;
    }
    if (const char* problem = door_problem(request_.terminal)) return refuse(problem);
    status_ = RloginStatus::Done;
}

std::string rlogin_door(std::string_view terminal) {
    // door_problem() also returns nullptr for a terminal type that names no door, so names_door()
    // has to be asked first.
    if (!names_door(terminal) || door_problem(terminal)) return "";
    return std::string(terminal.substr(kDoorPrefixSize));
}

void RloginInput::feed(std::string_view bytes, std::string& out) {
    size_t i = 0;
    while (i < bytes.size()) {
        // With bytes held, the next one may carry on a report and must go through take(); skipping
        // ahead to a 0xFF is right only when nothing is held.
        if (held_count_ == 0) {
            // Plain data up to the next 0xFF goes out in one piece.
            const void* ff = std::memchr(bytes.data() + i, 0xFF, bytes.size() - i);
            const size_t end = ff ? size_t(static_cast<const char*>(ff) - bytes.data()) : bytes.size();
            out.append(bytes.substr(i, end - i));
            i = end;
            if (i == bytes.size()) break;
        }
        take(static_cast<unsigned char>(bytes[i++]), out);
    }
}

void RloginInput::take(unsigned char b, std::string& out) {
    if (held_count_ >= sizeof kReportMagic) {
        // Past the magic every byte is a value, 0xFF included.
        held_[held_count_++] = b;
        if (held_count_ == kReportSize) {
            on_report();
            held_count_ = 0;
        }
        return;
    }
    if (b == kReportMagic[held_count_]) {
        held_[held_count_++] = b;
        return;
    }
    if (held_count_ == 0) {
        out += char(b);
        return;
    }
    // Not a report after all: the first held byte is data, and a report may
    // still start at any later one, so they go round again with `b`.
    unsigned char again[sizeof kReportMagic];
    // Between one and three bytes are held here, so `count` is at most 2 and `again` has room for
    // `b` as well.
    const size_t count = held_count_ - 1;
    std::memcpy(again, held_ + 1, count);
    again[count] = b;
    out += char(held_[0]);
    held_count_ = 0;
    // For FF FF FF s s, the third FF sends the first one out and the other two are held as a new
    // start, so the report is still found. The copy is needed because these calls write held_
    // again.
    for (size_t i = 0; i <= count; ++i) take(again[i], out);
}

void RloginInput::on_report() {
    // Rows come first, high byte first: 00 18 is 24. The pixel sizes in bytes 8 to 11 are not
    // read.
    const RloginWindow reported{held_[4] << 8 | held_[5], held_[6] << 8 | held_[7]};
    // The mark is only ever set here, so a change followed by a change back still counts until it
    // is taken.
    if (reported.rows != window_.rows || reported.columns != window_.columns) window_changed_ = true;
    window_ = reported;
}

bool RloginInput::take_window_change() {
    const bool changed = window_changed_;
    window_changed_ = false;
    return changed;
}

std::string telnet_naws(const RloginWindow& window) {
    std::string out{char(kTelnetIac), char(kTelnetSb), char(kOptNaws)};
    // Telnet wants the columns first, the reverse of the rlogin report.
    for (int value : {window.columns, window.rows}) {
        const int clamped = value < 0 ? 0 : value > 65535 ? 65535 : value;
        for (unsigned char b : {static_cast<unsigned char>(clamped >> 8), static_cast<unsigned char>(clamped & 0xFF)}) {
            out += char(b);
            if (b == kTelnetIac) out += char(b);
        }
    }
    out += char(kTelnetIac);
    out += char(kTelnetSe);
    return out;
}

void telnet_escape(std::string_view data, std::string& out) {
    size_t from = 0;
    for (size_t ff = data.find(char(kTelnetIac)); ff != std::string_view::npos; ff = data.find(char(kTelnetIac), from)) {
        // The piece includes the 0xFF itself and the next line adds its double: "a", FF, "b"
        // becomes "a", FF, FF, "b".
        out.append(data.substr(from, ff + 1 - from));
        out += char(kTelnetIac);
        from = ff + 1;
    }
    out.append(data.substr(from));
}
