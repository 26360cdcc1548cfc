/*
 * Turns a TOML text into a ServerConfig and lists of one-line messages that name the file and,
 * where known, the line. read_server_config loads the file and hands its text and directory to
 * parse_server_config, which parses it, lets one Reader walk the tables and then sorts the
 * findings into the report. A syntax error ends the work at once; mistakes in the content are
 * collected, and a listener, door or system with a mistake is left out of the result. The order of
 * the walk matters: limits are read before the doors that copy them, and doors before the systems
 * that name them.
 */
#include "config_file.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <set>
#include <toml++/toml.h>

#include "bbs_options.h"
#include "secret.h"
#include "util/path.h"

namespace {

// The largest value any of the door limits takes: a billion seconds, MB,
// files or processes is past anything a door needs, and MB in bytes still fits.
constexpr int64_t kLimitMax = 1000000000;

// Shared by the messages about a clear secret, a missing hash and a malformed one, so each tells
// the operator how to get a hash.
const char kHashHelp[] = "qova-bbs --hash-secret makes one";

// `text` in double quotes, with control bytes, quotes and backslashes
// escaped, so a message stays on one line whatever the file holds.
std::string in_quotes(std::string_view text) {
    std::string out = "\"";
    // Unsigned matters: as a negative char, a byte from 0x80 up would pass for a control byte and
    // give a bad index into the hex digits.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20 || c == 0x7F) {
            // Two hex digits per byte: a tab, 0x09, gives 0 from the high half and 9 from the low
            // one, so it shows as \x09. Bytes from 0x80 up are not escaped, which keeps UTF-8 text
            // readable.
            static const char hex[] = "0123456789abcdef";
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

// The same range that in_quotes escapes. Tab and newline count as control bytes too, so a value
// that passes is a single line.
bool has_control(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char ch) {
        unsigned char c = static_cast<unsigned char>(ch);
        return c < 0x20 || c == 0x7F;
    });
}

// Changes ASCII letters alone, whatever the locale, and leaves the bytes of UTF-8 characters as
// they are. It makes the keys under which door names and tags are compared.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

// Plain ranges rather than isalnum, whose answer depends on the locale and which must not be given
// a negative char.
bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// A numeric address in its one canonical spelling; "" when `text` is none.
std::string canonical_address(const std::string& text) {
    // Large enough for an IPv6 address; IPv4 fills the first 4 bytes.
    unsigned char bytes[16];
    char shown[INET6_ADDRSTRLEN];
    // Going to bytes and back removes differences in spelling: "0:0:0:0:0:0:0:1" and "::1" both
    // come out as "::1". The listener clash check compares these strings, so it relies on this.
    for (int family : {AF_INET, AF_INET6})
        if (inet_pton(family, text.c_str(), bytes) == 1 && inet_ntop(family, bytes, shown, sizeof shown)) return shown;
    return "";
}

// What is wrong with `text` as an address or CIDR range; "" when nothing.
std::string address_problem(const std::string& text) {
    // Without a slash this is npos, and substr then takes the whole text as the address.
    const size_t slash = text.find('/');
    const std::string address = text.substr(0, slash);
    unsigned char bytes[16];
    // Also remembers the family for the message below: 32 stands for IPv4, 128 for IPv6.
    int max_prefix = 0;
    if (inet_pton(AF_INET, address.c_str(), bytes) == 1) max_prefix = 32;
    else if (inet_pton(AF_INET6, address.c_str(), bytes) == 1) max_prefix = 128;
    else return in_quotes(text) + " is not an IPv4 or IPv6 address or CIDR range";
    if (slash == std::string::npos) return "";
    const std::string prefix = text.substr(slash + 1);
    int bits = 0;
    bool digits = !prefix.empty() && prefix.size() <= 3;
    for (char c : prefix) {
        digits = digits && c >= '0' && c <= '9';
        if (digits) bits = bits * 10 + (c - '0');
    }
    if (!digits || bits > max_prefix)
        return in_quotes(text) + ": the prefix length of an " + (max_prefix == 32 ? "IPv4" : "IPv6") +
               " range is 0 to " + std::to_string(max_prefix);
    return "";
}

// Why stat(path) failed with `en`, as the end of a message: "not found: /x" for the
// common case, "/x: Permission denied" for the rest.
std::string not_there(const std::string& path, int en) {
    if (en == ENOENT) return "not found: " + path;
    return path + ": " + std::strerror(en);
}

// One finding, with the line it is about; line 0 is the file as a whole.
struct Finding {
    uint32_t line;
    std::string text;
};

// toml++ counts lines from 1, which leaves 0 free to mean the whole file.
uint32_t line_of(const toml::node& node) { return node.source().begin.line; }

// Walks the parsed document once, filling the configuration and noting
// every mistake on the way; nothing stops at the first.
class Reader {
public:
    // Keeps a reference to `out`, which must outlive the reader.
    Reader(std::string base_dir, ServerConfig& out) : base_dir_(std::move(base_dir)), out_(out) {}
    void read(const toml::table& root);
    // Findings stand in the order the checks ran, not by line; format() sorts them afterwards.
    std::vector<Finding> errors;
    std::vector<Finding> warnings;

private:
    void error(uint32_t line, std::string text) { errors.push_back({line, std::move(text)}); }
    void unknown_keys(const toml::table& t, std::initializer_list<std::string_view> known, const char* where);
    // The typed readers: each leaves `value` alone when the key is absent
    // or wrong (which it reports) and says whether it set it.
    bool text(const toml::table& t, const char* key, const std::string& label, std::string& value);
    // Both bounds, `lo` and `hi`, are allowed values.
    bool whole(const toml::table& t, const char* key, const std::string& label, int64_t lo, int64_t hi,
               int64_t& value);
    bool flag(const toml::table& t, const char* key, const std::string& label, bool& value);
    bool text_list(const toml::table& t, const char* key, const std::string& label, std::vector<std::string>& value);
    template <typename T>
    void whole_into(const toml::table& t, const char* key, const std::string& label, int64_t lo, int64_t hi, T& value) {
        // The range is checked on the full 64 bits before the value is narrowed, so `hi` must fit
        // T. A port of 70000 is refused against 65535 rather than cut down to some other port.
        int64_t v = 0;
        if (whole(t, key, label, lo, hi, v)) value = T(v);
    }
    // A table's array of tables, or null after reporting when it is something else.
    const toml::array* tables(const toml::table& root, const char* key);

    std::string absolute(const std::string& path) const;
    void read_server(const toml::table& t);
    void read_limits(const toml::table& t, const std::string& label, const char* where, DoorLimits& limits);
    void read_listener(const toml::table& t);
    void read_door(const toml::table& t, const DoorLimits& defaults);
    void read_system(const toml::table& t);

    std::string base_dir_;
    ServerConfig& out_;
    std::map<std::string, uint32_t> listener_lines_;  // "address port" -> its line
    std::map<std::string, uint32_t> door_lines_;      // lower-case name -> its line
    // Also holds doors that were refused for another reason, such as a missing script, so a system
    // that lists one does not get a second, misleading "no door named" error.
    std::set<std::string> door_names_;                // every well-formed door name, as written
    std::map<std::string, uint32_t> tag_lines_;       // lower-case tag -> its line
};

// A key outside `known` is an error, so a misspelt setting is reported instead of silently keeping
// its default. `where` is the table as the message shows it.
void Reader::unknown_keys(const toml::table& t, std::initializer_list<std::string_view> known, const char* where) {
    for (auto&& [key, value] : t) {
        if (std::find(known.begin(), known.end(), key.str()) != known.end()) continue;
        // Points at the key itself, or at its value when the key carries no position.
        const uint32_t line = key.source().begin.line ? key.source().begin.line : line_of(value);
        error(line, "unknown key " + in_quotes(key.str()) + " in " + where);
    }
}

bool Reader::text(const toml::table& t, const char* key, const std::string& label, std::string& value) {
    const toml::node* node = t.get(key);
    // Absence is not reported here. A caller that requires the key asks t.get(key) again after a
    // false result: null means missing, anything else means the mistake has already been reported.
    // An empty string is accepted, and callers that need more check for it.
    if (!node) return false;
    const toml::value<std::string>* s = node->as_string();
    if (!s) {
        // The label carries its own punctuation, so with the label for a door named chess this
        // reads: door "chess": title must be a string.
        error(line_of(*node), label + key + " must be a string");
        return false;
    }
    if (has_control(s->get())) {
        error(line_of(*node), label + key + " must not hold control characters");
        return false;
    }
    value = s->get();
    return true;
}

bool Reader::whole(const toml::table& t, const char* key, const std::string& label, int64_t lo, int64_t hi,
                   int64_t& value) {
    const toml::node* node = t.get(key);
    if (!node) return false;
    // Null for every other type, so 5.0 and "5" are refused rather than converted.
    const toml::value<int64_t>* n = node->as_integer();
    if (!n) {
        error(line_of(*node), label + key + " must be a whole number");
        return false;
    }
    if (n->get() < lo || n->get() > hi) {
        error(line_of(*node), label + key + " must be between " + std::to_string(lo) + " and " + std::to_string(hi));
        return false;
    }
    value = n->get();
    return true;
}

bool Reader::flag(const toml::table& t, const char* key, const std::string& label, bool& value) {
    const toml::node* node = t.get(key);
    if (!node) return false;
    if (!node->is_boolean()) {
        error(line_of(*node), label + key + " must be true or false");
        return false;
    }
    value = node->as_boolean()->get();
    return true;
}

bool Reader::text_list(const toml::table& t, const char* key, const std::string& label,
                       std::vector<std::string>& value) {
    const toml::node* node = t.get(key);
    if (!node) return false;
    const toml::array* list = node->as_array();
    // An empty list is let through separately because toml++ does not call an empty array
    // homogeneous. Callers that need at least one item check for that themselves.
    if (!list || !(list->empty() || list->is_homogeneous(toml::node_type::string))) {
        error(line_of(*node), label + key + " must be a list of strings: [\"a\", \"b\"]");
        return false;
    }
    // Collected aside, so a bad item halfway leaves `value` as it was.
    std::vector<std::string> items;
    for (const toml::node& item : *list) {
        // Cannot be null: the check above made sure that each item is a string.
        const std::string& s = item.as_string()->get();
        if (has_control(s)) {
            error(line_of(item), label + key + " must not hold control characters");
            return false;
        }
        items.push_back(s);
    }
    value = std::move(items);
    return true;
}

const toml::array* Reader::tables(const toml::table& root, const char* key) {
    const toml::node* node = root.get(key);
    // Null without a message: whether the tables may be left out is for read() to decide, which
    // insists on listen and door but not on system.
    if (!node) return nullptr;
    const toml::array* list = node->as_array();
    // An empty array is refused here as well, since toml++ does not count it as an array of
    // tables.
    if (!list || !list->is_array_of_tables()) {
        error(line_of(*node), std::string(key) + " must be written as [[" + key + "]] tables");
        return nullptr;
    }
    return list;
}

// Makes a path from the file absolute, taking a relative one from base_dir_ and not from the
// working directory. Callers deal with an empty path first; here it would turn into the base
// directory itself.
std::string Reader::absolute(const std::string& path) const {
    std::filesystem::path p = path[0] == '/' ? std::filesystem::path(path) : std::filesystem::path(base_dir_) / path;
    // Works on the text alone, so the path need not exist and links are not followed. With base
    // /etc/qova, "../doors/chess/" becomes /etc/doors/chess/, and the loop then drops the last
    // slash; a lone "/" is kept.
    std::string s = p.lexically_normal().string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

void Reader::read(const toml::table& root) {
    for (auto&& [key, value] : root) {
        // The tables read below; a new one must be added here too, or it is reported as unknown.
        static const std::string_view known[] = {"server", "listen", "limits", "door", "system"};
        if (std::find(std::begin(known), std::end(known), key.str()) != std::end(known)) continue;
        const uint32_t line = key.source().begin.line ? key.source().begin.line : line_of(value);
        error(line, value.is_table() ? "unknown table [" + std::string(key.str()) + "]"
                                     : "unknown key " + in_quotes(key.str()));
    }

    // Three cases: absent is an error about the whole file, a wrong type is one about its line,
    // and only a real table is read.
    const toml::node* server = root.get("server");
    if (!server) error(0, "no [server] table: it must name nodes_dir");
    else if (!server->is_table()) error(line_of(*server), "server must be a table: [server]");
    else read_server(*server->as_table());

    // Starts from the built-in defaults, which [limits] may change. It must be complete before the
    // doors are read, because each door takes a copy.
    DoorLimits limits;
    if (const toml::node* node = root.get("limits")) {
        if (node->is_table()) read_limits(*node->as_table(), "limits.", "[limits]", limits);
        else error(line_of(*node), "limits must be a table: [limits]");
    }

    if (const toml::array* list = tables(root, "listen"))
        for (const toml::node& t : *list) read_listener(*t.as_table());
    // Asks the root again rather than using the null from tables(), which also stands for a wrong
    // form: `listen = 5` then gets one error, not a second one saying it is missing.
    if (!root.get("listen")) error(0, "no [[listen]] table: the server needs at least one listener");

    if (const toml::array* list = tables(root, "door"))
        for (const toml::node& t : *list) read_door(*t.as_table(), limits);
    // As for listen: only a key that is truly absent is reported as missing.
    if (!root.get("door")) error(0, "no [[door]] table: the server needs at least one door");

    // Systems come last: their door lists name the doors above.
    if (const toml::array* list = tables(root, "system"))
        for (const toml::node& t : *list) read_system(*t.as_table());
}

// Each setting is stored only after its own checks, so a refused one keeps its default. The labels
// are empty here because there is just one [server] table to speak of.
void Reader::read_server(const toml::table& t) {
    unknown_keys(t, {"nodes_dir", "run_as", "default_user", "charset", "host"}, "[server]");

    std::string value;
    if (!text(t, "nodes_dir", "", value)) {
        // A wrong type has already been reported by text(); only absence still needs a message, at
        // the line of the table.
        if (!t.get("nodes_dir")) error(line_of(t), "nodes_dir is missing from [server]");
    } else if (value.empty()) {
        error(line_of(*t.get("nodes_dir")), "nodes_dir must name a directory");
    } else {
        out_.nodes_dir = absolute(value);
    }

    // An empty run_as counts as not given. Any other name must be in this machine's user database,
    // so a typing mistake shows up while the file is read.
    if (text(t, "run_as", "", value) && !value.empty()) {
        if (getpwnam(value.c_str())) out_.run_as = value;
        else error(line_of(*t.get("run_as")), "run_as: no user " + in_quotes(value) + " on this system");
    }

    if (text(t, "default_user", "", value)) {
        // It becomes a line of each caller's dropfile.
        if (value.find_first_not_of(' ') == std::string::npos)
            error(line_of(*t.get("default_user")), "default_user must not be blank");
        else out_.default_user = value;
    }

    // When the key is absent, or its value is refused, the charset keeps the default of
    // ServerConfig.
    if (text(t, "charset", "", value)) {
        if (value == "auto") out_.charset = BbsCharset::Auto;
        else if (value == "utf8" || value == "utf-8") out_.charset = BbsCharset::Utf8;
        else if (value == "cp437") out_.charset = BbsCharset::Cp437;
        else error(line_of(*t.get("charset")), "charset must be auto, utf8 or cp437, not " + in_quotes(value));
    }

    if (text(t, "host", "", value) && !value.empty()) {
        const std::string path = absolute(value);
        struct stat st;
        // The order matters: st is valid only if stat succeeded, and the file type is tested
        // because a directory can have execute permission too. access() answers for the real user
        // of the running process.
        if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || access(path.c_str(), X_OK) != 0)
            error(line_of(*t.get("host")), "host is not an executable file: " + path);
        else out_.host = path;
    }
}

// Serves both [limits] and a door's own limits. `limits` comes in holding the defaults, and only
// keys that are present and valid replace a value, so a table may set one limit and inherit the
// other three.
void Reader::read_limits(const toml::table& t, const std::string& label, const char* where, DoorLimits& limits) {
    unknown_keys(t, {"cpu_seconds", "memory_mb", "open_files", "processes"}, where);
    whole_into(t, "cpu_seconds", label, 0, kLimitMax, limits.cpu_seconds);
    whole_into(t, "memory_mb", label, 0, kLimitMax, limits.memory_mb);
    whole_into(t, "open_files", label, 0, kLimitMax, limits.open_files);
    whole_into(t, "processes", label, 0, kLimitMax, limits.processes);
}

void Reader::read_listener(const toml::table& t) {
    unknown_keys(t, {"protocol", "address", "port", "proxy", "login"}, "[[listen]]");
    const std::string label = "listener: ";
    // The count of errors so far; if it has grown by the end of the checks, this listener has a
    // mistake and is not added. Doors and systems use the same test.
    const size_t errors_before = errors.size();
    Listener l;

    std::string protocol;
    if (text(t, "protocol", label, protocol)) {
        if (protocol == "rlogin") l.protocol = ListenProtocol::Rlogin;
        else if (protocol == "telnet") l.protocol = ListenProtocol::Telnet;
        else
            error(line_of(*t.get("protocol")), label + "protocol must be rlogin or telnet, not " + in_quotes(protocol));
    } else if (!t.get("protocol")) {
        error(line_of(t), label + "protocol is missing: rlogin or telnet");
    }

    std::string address;
    if (text(t, "address", label, address)) {
        // Stored in canonical spelling, not as written, so that two spellings of one address meet
        // in the clash check.
        l.address = canonical_address(address);
        if (l.address.empty())
            error(line_of(*t.get("address")),
                  label + "address must be a numeric IPv4 or IPv6 address, not " + in_quotes(address));
    }

    // 0 is allowed; the missing key has to be reported separately, as whole_into says nothing
    // about it.
    whole_into(t, "port", label, 0, 65535, l.port);
    if (!t.get("port")) error(line_of(t), label + "port is missing");

    flag(t, "proxy", label, l.proxy);
    // Compares the text as written, which is empty when the protocol was missing or not a string,
    // so that mistake does not cause this one as well. `login = false` on an rlogin listener is
    // accepted.
    if (flag(t, "login", label, l.login) && l.login && protocol == "rlogin")
        error(line_of(*t.get("login")), label + "login is for telnet listeners: an rlogin caller arrives with a name");
    // Leaves before the clash check, so a listener with a mistake does not claim its address and
    // port, and a later correct one is not blamed for clashing with it.
    if (errors.size() != errors_before) return;

    // Port 0 picks a free port each time, so those never clash.
    if (l.port != 0) {
        auto [at, fresh] = listener_lines_.emplace(l.address + " " + std::to_string(l.port), line_of(t));
        if (!fresh) {
            error(line_of(t), label + "port " + std::to_string(l.port) + " on " + l.address +
                                  " is already taken by the listener at line " + std::to_string(at->second));
            return;
        }
    }
    out_.listeners.push_back(l);
}

// Reads one [[door]] table. The checks go on after a mistake, so one run shows all that this door
// gets wrong, but the door is added only if there were none.
void Reader::read_door(const toml::table& t, const DoorLimits& defaults) {
    unknown_keys(t, {"name", "title", "script", "args", "dir", "nodes", "minutes", "level", "ansi_required", "limits"},
                 "[[door]]");
    DoorEntry d;
    d.limits = defaults;
    const size_t errors_before = errors.size();

    std::string label = "door: ";
    if (text(t, "name", label, d.name)) {
        // From here on messages name the door, even if the name itself turns out to be unusable,
        // which helps to find it in a long file.
        label = "door " + in_quotes(d.name) + ": ";
        const bool usable = !d.name.empty() && std::all_of(d.name.begin(), d.name.end(), [](char c) {
            return ascii_alnum(c) || c == '-' || c == '_';
        });
        if (!usable) {
            error(line_of(*t.get("name")), label + "name must be letters, digits, '-' and '_'");
        } else if (d.name.size() > kDoorNameMax) {
            error(line_of(*t.get("name")),
                  label + "name must be at most " + std::to_string(kDoorNameMax) + " characters");
        } else {
            // Some rlogin clients change the case of a terminal type: names
            // that differ only in case could not be told apart.
            door_names_.insert(d.name);
            // The lower-case key makes "Chess" and "chess" clash; `at` then holds the line of the
            // first.
            auto [at, fresh] = door_lines_.emplace(lower(d.name), line_of(t));
            if (!fresh)
                error(line_of(*t.get("name")),
                      label + "name already used by the door at line " + std::to_string(at->second));
        }
    } else if (!t.get("name")) {
        error(line_of(t), label + "name is missing");
    }

    text(t, "title", label, d.title);

    std::string script;
    // Existence and file type are checked here, not the permission to read or run the script.
    if (!text(t, "script", label, script)) {
        if (!t.get("script")) error(line_of(t), label + "script is missing");
    } else if (script.empty()) {
        error(line_of(*t.get("script")), label + "script must name the door's script");
    } else {
        d.script = absolute(script);
        struct stat st;
        if (stat(d.script.c_str(), &st) != 0) {
            // Saved at once, because building the message may itself change errno.
            const int en = errno;
            error(line_of(*t.get("script")), label + "script " + not_there(d.script, en));
        } else if (!S_ISREG(st.st_mode)) {
            error(line_of(*t.get("script")), label + "script is not a regular file: " + d.script);
        }
    }

    text_list(t, "args", label, d.args);

    std::string dir;
    // An empty dir counts as not given and leaves d.dir alone, with no check of the disk.
    if (text(t, "dir", label, dir) && !dir.empty()) {
        d.dir = absolute(dir);
        struct stat st;
        if (stat(d.dir.c_str(), &st) != 0) {
            const int en = errno;
            error(line_of(*t.get("dir")), label + "dir " + not_there(d.dir, en));
        } else if (!S_ISDIR(st.st_mode)) {
            error(line_of(*t.get("dir")), label + "dir is not a directory: " + d.dir);
        }
    }

    // At least 1, so a door cannot be configured with no nodes.
    whole_into(t, "nodes", label, 1, kMaxNodes, d.nodes);
    // The upper bound keeps the value within 32 signed bits; the same goes for level.
    whole_into(t, "minutes", label, 0, INT32_MAX, d.minutes);
    whole_into(t, "level", label, 0, INT32_MAX, d.level);
    flag(t, "ansi_required", label, d.ansi_required);

    // d.limits already holds the shared defaults, so this table needs only the limits that differ
    // for this door.
    if (const toml::node* node = t.get("limits")) {
        if (node->is_table()) read_limits(*node->as_table(), label + "limits.", "[door.limits]", d.limits);
        else error(line_of(*node), label + "limits must be a table: [door.limits]");
    }

    if (errors.size() == errors_before) out_.doors.push_back(std::move(d));
}

// Reads one [[system]] table. It relies on door_names_ being complete, so it must run after the
// last door has been read.
void Reader::read_system(const toml::table& t) {
    unknown_keys(t, {"name", "tag", "addresses", "secret", "secret_hash", "order", "doors", "max_callers"},
                 "[[system]]");
    LinkedSystem s;
    const size_t errors_before = errors.size();

    std::string label = "system: ";
    if (text(t, "name", label, s.name)) {
        // As with doors, later messages name the system once its name is known.
        label = "system " + in_quotes(s.name) + ": ";
        if (s.name.find_first_not_of(' ') == std::string::npos)
            error(line_of(*t.get("name")), label + "name must not be blank");
    } else if (!t.get("name")) {
        error(line_of(t), label + "name is missing");
    }

    if (text(t, "tag", label, s.tag)) {
        if (s.tag.empty() || s.tag.size() > kTagMax || !std::all_of(s.tag.begin(), s.tag.end(), ascii_alnum)) {
            error(line_of(*t.get("tag")), label + "tag must be 1 to " + std::to_string(kTagMax) + " letters or digits");
        } else {
            // Tags are kept as written but compared in lower case, so "AB" and "ab" cannot both be
            // used.
            auto [at, fresh] = tag_lines_.emplace(lower(s.tag), line_of(t));
            if (!fresh)
                error(line_of(*t.get("tag")),
                      label + "tag " + in_quotes(s.tag) + " already used by the system at line " +
                          std::to_string(at->second));
        }
    } else if (!t.get("tag")) {
        error(line_of(t), label + "tag is missing");
    }

    if (text_list(t, "addresses", label, s.addresses)) {
        if (s.addresses.empty())
            error(line_of(*t.get("addresses")), label + "addresses is empty: list where the system connects from");
        // Goes on after a bad entry, so each wrong address in the list gets its own message, all
        // at the line of the `addresses` key.
        for (const std::string& a : s.addresses)
            if (std::string problem = address_problem(a); !problem.empty())
                error(line_of(*t.get("addresses")), label + "addresses: " + problem);
    } else if (!t.get("addresses")) {
        error(line_of(t), label + "addresses is missing: where the system connects from");
    }

    // The presence of the key is enough for an error, whatever its type, and the message does not
    // repeat the value, which keeps the secret out of the output.
    if (const toml::node* node = t.get("secret"))
        error(line_of(*node), label + "secret is never kept in the clear: put its hash in secret_hash (" +
                                  kHashHelp + ")");
    if (text(t, "secret_hash", label, s.secret_hash)) {
        // A weak hash is a warning, so the system is still added and the file still loads; a
        // malformed one is an error and keeps the system out.
        switch (secret_hash_kind(s.secret_hash)) {
            case SecretHashKind::Good: break;
            case SecretHashKind::Weak:
                warnings.push_back({line_of(*t.get("secret_hash")),
                                    label + "secret_hash is of an old method that is easy to crack; " +
                                        "make a new one with qova-bbs --hash-secret"});
                break;
            case SecretHashKind::Malformed:
                error(line_of(*t.get("secret_hash")),
                      label + "secret_hash is not a complete crypt(3) hash (" + kHashHelp + ")");
                break;
        }
    } else if (!t.get("secret_hash")) {
        error(line_of(t), label + "secret_hash is missing (" + kHashHelp + ")");
    }

    std::string order;
    // Without this key the order stays at the default of LinkedSystem.
    if (text(t, "order", label, order)) {
        if (order == "name-first") s.order = FieldOrder::NameFirst;
        else if (order == "password-first") s.order = FieldOrder::PasswordFirst;
        else
            error(line_of(*t.get("order")),
                  label + "order must be name-first or password-first, not " + in_quotes(order));
    }

    if (text_list(t, "doors", label, s.doors)) {
        const uint32_t line = line_of(*t.get("doors"));
        // Looked up before the list is changed, so "*" is noticed at any position. Alone, it is
        // turned into the empty list, which is how the server sees every door.
        const bool every = std::find(s.doors.begin(), s.doors.end(), "*") != s.doors.end();
        // An empty list would read as "every door" to the server: say which is meant.
        if (s.doors.empty()) error(line, label + "doors is empty: list door names, or [\"*\"] for every door");
        else if (every && s.doors.size() > 1) error(line, label + "\"*\" in doors stands alone: it is every door");
        else if (every) s.doors.clear();
        // Compares exactly, including case: a system must write "Chess" if the door does. A "*"
        // still present here stood beside other names and has already been reported.
        for (const std::string& name : s.doors)
            if (name != "*" && !door_names_.count(name)) error(line, label + "doors: no door named " + in_quotes(name));
    }

    whole_into(t, "max_callers", label, 1, kMaxNodes, s.max_callers);
    if (errors.size() == errors_before) out_.systems.push_back(std::move(s));
}

// `findings` as lines: by line number, those about the whole file last.
std::vector<std::string> format(std::vector<Finding> findings, const std::string& source, const char* kind) {
    std::stable_sort(findings.begin(), findings.end(), [](const Finding& a, const Finding& b) {
        return (a.line ? a.line : UINT32_MAX) < (b.line ? b.line : UINT32_MAX);
    });
    std::vector<std::string> lines;
    // With a line number the result looks like "bbs.toml:12: port is missing"; for the whole file
    // the number and its colon are left out.
    for (const Finding& f : findings)
        lines.push_back(source + (f.line ? ":" + std::to_string(f.line) : std::string()) + ": " + kind + f.text);
    return lines;
}

}  // namespace

// Returns true when there were no errors; warnings alone do not fail it. After false, `out` may
// hold the parts that passed, so it is not a usable configuration. Messages are added to `report`,
// which is not cleared first.
bool parse_server_config(std::string_view text, const std::string& source, const std::string& base_dir,
                         ServerConfig& out, ConfigReport& report) {
    // Nothing from an earlier load may remain, since the reader adds to the lists and leaves
    // absent settings alone.
    out = ServerConfig{};
    out.source = source;
    toml::table root;
    // toml++ throws at the first syntax error and gives no tree to check, so there is one message
    // here, with line and column.
    try {
        root = toml::parse(text, std::string_view(source));
    } catch (const toml::parse_error& e) {
        std::string what(e.description());
        // Keeps the message on one line even if the library's description has several.
        std::replace(what.begin(), what.end(), '\n', ' ');
        report.errors.push_back(source + ":" + std::to_string(e.source().begin.line) + ":" +
                                std::to_string(e.source().begin.column) + ": " + what);
        return false;
    }
    Reader reader(base_dir, out);
    reader.read(root);
    for (std::string& line : format(reader.warnings, source, "warning: ")) report.warnings.push_back(std::move(line));
    for (std::string& line : format(reader.errors, source, "")) report.errors.push_back(std::move(line));
    return reader.errors.empty();
}

bool read_server_config(const std::string& path, ServerConfig& out, ConfigReport& report) {
    out = ServerConfig{};
    out.source = path;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    // fstat on the open descriptor, not on the path, so the type and mode checked are those of the
    // very file that is read. It is skipped when open failed.
    if (fd < 0 || fstat(fd, &st) != 0) {
        // Taken before close(), which may overwrite errno.
        const int en = errno;
        if (fd >= 0) close(fd);
        report.errors.push_back(path + ": cannot read: " + std::strerror(en));
        return false;
    }
    // Needed because a directory can be opened for reading too; this gives a clearer message than
    // the failing read would.
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        report.errors.push_back(path + ": not a regular file");
        return false;
    }
    std::string text;
    char buf[65536];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        // A signal that interrupts the read is no failure, so the read is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int en = errno;
            close(fd);
            report.errors.push_back(path + ": cannot read: " + std::strerror(en));
            return false;
        }
        if (n == 0) break;
        text.append(buf, size_t(n));
    }
    close(fd);
    // Looks only at the read permission for others and only warns: the file is still loaded.
    if (st.st_mode & S_IROTH)
        report.warnings.push_back(path + ": warning: every user may read this file, which lists the linked systems "
                                         "and their secret hashes (chmod o-r " + path + ")");

    // The base for relative paths is the directory of the file, wherever the program was started:
    // "conf/bbs.toml" opened from /srv gives the base /srv/conf. An empty path does not get this
    // far, as open has already failed.
    const std::string absolute_path = path[0] == '/' ? path : current_dir() + "/" + path;
    const std::string base_dir = std::filesystem::path(absolute_path).parent_path().lexically_normal().string();
    // `path` goes on as it was given, not made absolute, so messages show the name the user typed.
    return parse_server_config(text, path, base_dir, out, report);
}

// One line for the operator, such as "2 listeners, 1 door, 0 linked systems". It counts what was
// accepted, so entries refused for a mistake are not included.
std::string config_summary(const ServerConfig& config) {
    auto count = [](size_t n, const char* one, const char* many) {
        return std::to_string(n) + " " + (n == 1 ? one : many);
    };
    return count(config.listeners.size(), "listener", "listeners") + ", " +
           count(config.doors.size(), "door", "doors") + ", " +
           count(config.systems.size(), "linked system", "linked systems");
}
