#pragma once
// The server's configuration file: TOML, read into a ServerConfig. Every
// mistake that can be found without starting the server is reported, each
// as one line that names the file and the line ("server.toml:12: door
// "guess": nodes must be between 1 and 999"), so a sysop fixes them all in
// one go. Unknown keys are mistakes too: a misspelt key must never leave its
// setting at the default. The format is documented in door-server.toml.
#include <string>
#include <string_view>
#include <vector>

#include "server_config.h"

// Characters in a door's name at most: it travels in an rlogin terminal type
// ("xtrn=<name>"), which rlogin servers keep in a small buffer.
constexpr size_t kDoorNameMax = 32;
// Letters and digits in a linked system's tag at most.
constexpr size_t kTagMax = 8;

// What a read found: errors make the configuration unusable; warnings are
// worth a look but do not stop the server. Each is one line, without a
// line end, starting with the file's name as given (and the line number).
struct ConfigReport {
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
};

// Reads the file at `path` into `out` (reset first; out.source = path) and
// adds what is wrong with it to `report`; true when it has no errors (after
// errors, `out` holds only the parts that read well). Relative paths in the
// file are taken from the file's own directory, and made absolute.
bool read_server_config(const std::string& path, ServerConfig& out, ConfigReport& report);
// The same from text already read: `source` names it in messages and
// `base_dir` (absolute) is where its relative paths start. Files and users
// it names are still looked up on this system.
bool parse_server_config(std::string_view text, const std::string& source, const std::string& base_dir,
                         ServerConfig& out, ConfigReport& report);
// "2 listeners, 3 doors, 1 linked system".
std::string config_summary(const ServerConfig& config);
