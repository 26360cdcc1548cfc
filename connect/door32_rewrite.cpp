#include "door32_rewrite.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "session/dropfile.h"
#include "util/text_file.h"

namespace {

// A CR CR LF after any of these lines moves a line qova takes a value from
// (the last, line 11, is the node).
constexpr size_t kValueLines = 10;

const std::string kLimitKib = std::to_string(kDropfileReadLimit / 1024);

// `text` quoted for a one-line message: quotes and backslashes escaped, bytes
// outside printable ASCII as \xNN, and no more than 40 of them.
std::string shown(std::string_view text) {
    constexpr size_t kShown = 40;
    std::string out = "\"";
    for (unsigned char c : text.substr(0, kShown)) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out += char(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    out += text.size() > kShown ? "...\"" : "\"";
    return out;
}

bool is_one_digit(const std::string& s) { return s.size() == 1 && s[0] >= '0' && s[0] <= '9'; }

// Why qova would not read `lines` (split from the decoded `text`) as a
// DOOR32.SYS with its values in their places; "" when it would.
std::string door32_problem(std::string_view text, const std::vector<std::string>& lines) {
    // qova reads CR CR LF as a CR and then a CR LF: an empty line after the
    // first, which moves every later value down one (the door would take the
    // BBS's name for the caller's). The first CR always ends a line, so the
    // lines up to it say which one.
    const size_t crcrlf = text.find("\r\r\n");
    if (crcrlf != std::string_view::npos) {
        const size_t line = split_lines(text.substr(0, crcrlf + 1)).size();
        if (line <= kValueLines)
            return "line " + std::to_string(line) +
                   " ends in CR CR LF, which qova reads as two line ends: every line after it would move down one";
    }
    int64_t socket = -1;
    if (parse_dropfile(&lines, true, false, socket).dropfile_kind != "DOOR32.SYS") {
        const std::string first = line_or_empty(lines, 1);
        if (!is_one_digit(first))
            return "not a DOOR32.SYS: line 1 is " + shown(first) +
                   " where a DOOR32.SYS has its one-digit communication type (qova would read it as a DOOR.SYS)";
        return "not a DOOR32.SYS: " + std::to_string(lines.size()) + (lines.size() == 1 ? " line" : " lines") +
               " where a DOOR32.SYS has " +
               std::to_string(kDoor32MinLines) + " to " + std::to_string(kDoor32MaxLines) +
               " (qova would read it as a DOOR.SYS)";
    }
    // A line the BBS left out or added before these shows here: qova would
    // take the neighbouring values silently.
    const struct {
        size_t line;
        const char* what;
    } numbers[] = {{8, "the security level"}, {9, "the minutes left"}};
    for (const auto& n : numbers) {
        const std::string value = line_or_empty(lines, n.line);
        if (!parse_int(value))
            return "line " + std::to_string(n.line) + ", " + n.what + ", is " + shown(value) + " and not a number";
    }
    return "";
}

// The file's code units as its byte-order mark says: single bytes (UTF-8
// included), or two bytes in either order for UTF-16.
struct Units {
    TextBom bom;

    size_t width() const { return bom == TextBom::Utf16Le || bom == TextBom::Utf16Be ? 2 : 1; }
    unsigned at(std::string_view raw, size_t i) const {
        const unsigned a = static_cast<unsigned char>(raw[i]);
        if (width() == 1) return a;
        const unsigned b = static_cast<unsigned char>(raw[i + 1]);
        return bom == TextBom::Utf16Le ? (b << 8 | a) : (a << 8 | b);
    }
    std::string encode(std::string_view ascii) const {
        std::string out;
        for (char c : ascii) {
            if (bom == TextBom::Utf16Be) out += '\0';
            out += c;
            if (bom == TextBom::Utf16Le) out += '\0';
        }
        return out;
    }
};

// Where a line lies in the raw file: its characters in [begin, end), its line
// end in [end, next).
struct RawLine {
    size_t begin, end, next;
};

// The line that starts at `begin`: up to the first CR or LF unit, ended by CR
// LF, CR or LF. A UTF-8 file could spell CR or LF in more than one byte (an
// overlong form qova decodes as CR or LF): this scan then disagrees with
// qova, and reading the result back refuses it.
RawLine raw_line(std::string_view raw, size_t begin, const Units& units) {
    const size_t w = units.width();
    for (size_t i = begin; i + w <= raw.size(); i += w) {
        const unsigned u = units.at(raw, i);
        if (u != '\n' && u != '\r') continue;
        size_t next = i + w;
        if (u == '\r' && next + w <= raw.size() && units.at(raw, next) == '\n') next += w;
        return {begin, i, next};
    }
    return {begin, raw.size(), raw.size()};
}

// True when qova reads `data` as the DOOR32.SYS `lines` with a telnet caller
// on `descriptor` in place of their first two lines.
bool reads_as(std::string_view data, const std::vector<std::string>& lines, int descriptor) {
    const std::vector<std::string> again = split_lines(decode_bom(data));
    if (again.size() != lines.size() || again.size() < 2 ||
        !std::equal(again.begin() + 2, again.end(), lines.begin() + 2))
        return false;
    if (line_or_empty(again, 1) != "2" || line_or_empty(again, 2) != std::to_string(descriptor)) return false;
    int64_t socket = -1;
    const SessionInfo session = parse_dropfile(&again, false, false, socket);
    return session.dropfile_kind == "DOOR32.SYS" && session.comm_type == 2 && socket == descriptor;
}

Door32Rewrite refused(std::string why) { return {{}, std::move(why)}; }

}  // namespace

Door32Rewrite rewrite_door32(std::string_view raw, int descriptor) {
    if (raw.size() > kDropfileReadLimit)
        return refused("larger than the " + kLimitKib + " KiB qova reads, so not a DOOR32.SYS");
    const std::string text = decode_bom(raw);
    const std::vector<std::string> lines = split_lines(text);
    if (std::string problem = door32_problem(text, lines); !problem.empty()) return refused(std::move(problem));

    const Units units{bom_of(raw)};
    const RawLine one = raw_line(raw, bom_size(units.bom), units);
    const RawLine two = raw_line(raw, one.next, units);
    std::string data(raw.substr(0, one.begin));
    data += units.encode("2");
    data += raw.substr(one.end, two.begin - one.end);
    data += units.encode(std::to_string(descriptor));
    data += raw.substr(two.end);
    if (data.size() > kDropfileReadLimit) return refused("would grow beyond the " + kLimitKib + " KiB qova reads");
    if (!reads_as(data, lines, descriptor)) return refused("cannot be rewritten without changing its other lines");
    return {std::move(data), {}};
}
