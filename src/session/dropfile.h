#pragma once
// The dropfile: finding DOOR32.SYS or DOOR.SYS, telling the two formats
// apart, and taking the caller's session values (and, for a telnet
// DOOR32.SYS, the caller's socket) with their defaults, clamps and name rules.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct SessionInfo {
    std::string dropfile_kind = "none";  // "DOOR32.SYS", "DOOR.SYS" or "none"
    int32_t comm_type = 0;
    int32_t node = 1;
    std::string full_name = "Sysop";
    std::string alias = "Sysop";
    int32_t level = 10;
    int32_t seconds = 3600;  // time left
    bool ansi = true;
    int32_t rows = 24;       // 10 to 25
    std::string bbs;
    std::string number = "1";  // user record number, as text
};

// What read_dropfile found.
struct DropfileRead {
    SessionInfo session;
    int64_t socket = -1;  // the caller's socket from a telnet DOOR32.SYS; -1 when none
    std::string path;     // the dropfile named or found; "" when there is none
};

// Only this much of a dropfile is read. Real dropfiles are a few hundred
// bytes; every line either format uses lies far inside this head.
constexpr size_t kDropfileReadLimit = 64 * 1024;
// A DOOR32.SYS has this many lines (and a one-digit first line); any other
// dropfile is read as a DOOR.SYS.
constexpr size_t kDoor32MinLines = 9;
constexpr size_t kDoor32MaxLines = 29;

// Reads the dropfile at `path` or, when `path` is empty, the first of the
// usual names found in the working directory; `out.path` is set to the one
// chosen even when reading it fails. Without a dropfile the defaults stand.
// False when something is at the chosen path but cannot be read as a
// dropfile (the session and socket are left at their defaults then).
// `force_local` ignores the socket; `use_alias` shows the alias as the name.
bool read_dropfile(const std::string& path, bool force_local, bool use_alias, DropfileRead& out);

// The lines of the regular file at `path` (its first kDropfileReadLimit
// bytes, a byte-order mark decoded); false when it cannot be opened or read
// or is not a regular file.
bool read_text_lines(const std::string& path, std::vector<std::string>& lines);
// The session a dropfile's lines describe, defaults, clamps and name rules
// applied; `lines` null means no dropfile. `socket` is set from a telnet
// DOOR32.SYS unless `force_local`, and left alone otherwise.
SessionInfo parse_dropfile(const std::vector<std::string>* lines, bool force_local, bool use_alias,
                           int64_t& socket);
// Line `n` (1-based) with bytes 0x00-0x20 trimmed at both ends; "" past the end.
std::string line_or_empty(const std::vector<std::string>& lines, size_t n);
// The trimmed text as a signed 32-bit decimal (optional sign, digits only);
// nullopt for anything else, an empty text or a value out of range.
std::optional<int32_t> parse_int(std::string_view text);
// parse_int, with `fallback` where it gives nullopt.
int32_t read_int(std::string_view text, int32_t fallback);
