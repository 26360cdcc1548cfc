#include "session/dropfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "util/fd.h"
#include "util/text_file.h"

namespace {

// Tried in this order in the working directory when no -D was given.
constexpr const char* kSearchNames[] = {"DOOR32.SYS", "door32.sys", "DOOR.SYS", "door.sys"};

enum class Presence { Absent, Directory, Other };

// What is at `path`, links followed. Only a definite "no such entry" counts
// as absent: a path we may not look at could hide the caller's dropfile.
Presence presence(const std::string& path) {
    struct stat st{};
    if (stat(path.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR ? Presence::Absent : Presence::Other;
    return S_ISDIR(st.st_mode) ? Presence::Directory : Presence::Other;
}

bool is_blank(char c) { return static_cast<unsigned char>(c) <= 0x20; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

int32_t clamp_to_int32(int64_t v) {
    if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return int32_t(v);
}

void read_door32(const std::vector<std::string>& lines, bool force_local, SessionInfo& info, int64_t& socket) {
    info.dropfile_kind = "DOOR32.SYS";
    info.comm_type = read_int(line_or_empty(lines, 1), 0);
    if (info.comm_type == 2 && !force_local) socket = read_int(line_or_empty(lines, 2), -1);
    info.bbs = line_or_empty(lines, 4);
    info.number = line_or_empty(lines, 5);
    info.full_name = line_or_empty(lines, 6);
    info.alias = line_or_empty(lines, 7);
    info.level = read_int(line_or_empty(lines, 8), 10);
    // Minutes; a time left beyond what seconds can hold is as good as unlimited.
    info.seconds = clamp_to_int32(int64_t(read_int(line_or_empty(lines, 9), 60)) * 60);
    if (line_or_empty(lines, 10) == "0") info.ansi = false;
    info.node = read_int(line_or_empty(lines, 11), 1);
}

void read_door_sys(const std::vector<std::string>& lines, SessionInfo& info) {
    info.dropfile_kind = "DOOR.SYS";
    info.node = read_int(line_or_empty(lines, 4), 1);
    info.full_name = line_or_empty(lines, 10);
    info.level = read_int(line_or_empty(lines, 15), 10);
    info.seconds = read_int(line_or_empty(lines, 18), 3600);
    std::string graphics = line_or_empty(lines, 20);
    for (char& c : graphics)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    if (graphics == "NG") info.ansi = false;
    info.rows = read_int(line_or_empty(lines, 21), 24);
    info.number = line_or_empty(lines, 26);
    info.alias = line_or_empty(lines, 36);
    if (info.alias.empty()) info.alias = info.full_name;
}

}  // namespace

std::string line_or_empty(const std::vector<std::string>& lines, size_t n) {
    if (n == 0 || n > lines.size()) return {};
    return std::string(trim(lines[n - 1]));
}

std::optional<int32_t> parse_int(std::string_view text) {
    std::string_view s = trim(text);
    bool negative = false;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
        if (v > int64_t(1) << 31) return std::nullopt;  // stays small enough to never overflow
    }
    if (negative) v = -v;
    if (v > std::numeric_limits<int32_t>::max()) return std::nullopt;
    return int32_t(v);
}

int32_t read_int(std::string_view text, int32_t fallback) { return parse_int(text).value_or(fallback); }

SessionInfo parse_dropfile(const std::vector<std::string>* lines, bool force_local, bool use_alias,
                           int64_t& socket) {
    SessionInfo info;
    if (lines) {
        // DOOR32.SYS is short and starts with its one-digit communication type;
        // anything else, whatever its name, is read as a DOOR.SYS.
        std::string first = line_or_empty(*lines, 1);
        bool door32 = lines->size() >= kDoor32MinLines && lines->size() <= kDoor32MaxLines && first.size() == 1 &&
                      first[0] >= '0' && first[0] <= '9';
        if (door32)
            read_door32(*lines, force_local, info, socket);
        else
            read_door_sys(*lines, info);
    }
    if (info.rows < 10) info.rows = 24;
    if (info.rows > 25) info.rows = 25;
    if (use_alias && !info.alias.empty()) info.full_name = info.alias;
    if (info.full_name.empty()) info.full_name = info.alias;
    if (info.number.empty()) info.number = "1";
    return info;
}

bool read_text_lines(const std::string& path, std::vector<std::string>& lines) {
    // Non-blocking, so that a FIFO or a device never holds up the start.
    const int fd = open_retry(path.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st{};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close_once(fd);
        return false;
    }
    std::string raw(kDropfileReadLimit, '\0');
    size_t got = 0;
    while (got < raw.size()) {
        ssize_t n = read_retry(fd, raw.data() + got, raw.size() - got);
        if (n < 0) {
            close_once(fd);
            return false;
        }
        if (n == 0) break;
        got += size_t(n);
    }
    close_once(fd);
    raw.resize(got);
    lines = split_lines(decode_bom(raw));
    return true;
}

bool read_dropfile(const std::string& given_path, bool force_local, bool use_alias, DropfileRead& out) {
    out = DropfileRead{};
    std::string& path = out.path;
    path = given_path;
    if (path.empty()) {
        for (const char* name : kSearchNames) {
            if (presence(name) == Presence::Other) {
                path = name;
                break;
            }
        }
    }
    // A directory named with -D is there but is no dropfile: refusing it keeps
    // a waiting caller from being served on the console.
    std::vector<std::string> lines;
    bool have_file = !path.empty() && presence(path) != Presence::Absent;
    if (have_file && !read_text_lines(path, lines)) return false;
    out.session = parse_dropfile(have_file ? &lines : nullptr, force_local, use_alias, out.socket);
    return true;
}
