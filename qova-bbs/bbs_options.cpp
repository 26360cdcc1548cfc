/*
 * Turns the command line into a BbsOptions and a BbsParse outcome in one pass from left to right,
 * then settles which mode was asked for. The pass stops at the first argument that is not an
 * option, so what follows reaches the door unread. Values are checked as they are met, and the
 * first bad one ends the parse with its message. Conflicts between the server modes and the test
 * BBS's options are judged only after the pass, so the order in which they were typed does not
 * matter.
 */
#include "bbs_options.h"

#include <arpa/inet.h>

#include <cstring>
#include <string_view>

namespace {

// A whole decimal number from `lo` to `hi`; false for anything else.
bool read_number(std::string_view text, int64_t lo, int64_t hi, int64_t& out) {
    // Ten digits hold the largest limit used here, 2147483647, and keep the sum below far inside
    // int64_t, so it cannot overflow before the range is checked. Leading zeros count too: an
    // eleven-character "00000000080" is refused.
    if (text.empty() || text.size() > 10) return false;
    int64_t v = 0;
    for (char c : text) {
        // A sign or a space fails here as well, so "-1" is refused as text and not as a number out
        // of range.
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v < lo || v > hi) return false;
    // Set only on success; a refused text leaves the caller's value as it was.
    out = v;
    return true;
}

bool numeric_address(const std::string& text) {
    // Sixteen bytes fit an IPv6 address, the larger of the two results; the bytes are thrown away,
    // since only the verdict counts. inet_pton looks no names up, so "localhost" fails.
    unsigned char buf[16];
    return inet_pton(AF_INET, text.c_str(), buf) == 1 || inet_pton(AF_INET6, text.c_str(), buf) == 1;
}

// The name goes into a line of the dropfile: no control bytes, not blank.
bool usable_name(const std::string& name) {
    bool visible = false;
    // Read as unsigned, so bytes from 0x80 up, as in UTF-8 or CP437 names, are not taken for
    // negative values and refused as control bytes.
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F) return false;
        if (c != ' ') visible = true;
    }
    // Still false for an empty name, which has no byte to set it.
    return visible;
}

}  // namespace

// `error` must come in empty, because the mode checks after the loop take any text in it as a
// failure. On Error, `out` may already hold the options read before the bad one. An option given
// twice keeps its last value.
BbsParse parse_bbs_options(int argc, const char* const* argv, BbsOptions& out, std::string& error) {
    std::string config, check;  // --config, --check-config
    bool hash = false;          // --hash-secret
    // Kept as typed, for the message when a server mode is also given: "--login --check-config
    // s.toml" names --login.
    std::string test_option;    // the first option of the test BBS's own
    int i = 1;
    for (; i < argc; ++i) {
        std::string_view arg = argv[i];
        // Steps past the "--", so a script whose name starts with a dash can be given: "-- -odd.js
        // a" runs -odd.js with the argument a.
        if (arg == "--") {
            ++i;
            break;
        }
        // An empty argument or a lone "-" ends the options too; the empty one is then refused as a
        // missing script.
        if (arg.size() < 2 || arg[0] != '-') break;  // the door script
        // Returns at once, whatever was read before, so "--config s.toml --help" shows the help. A
        // mistake further left has already returned Error.
        if (arg == "--help" || arg == "-h" || arg == "-?") return BbsParse::Help;
        if (arg == "--login") {
            out.login = true;
            if (test_option.empty()) test_option = arg;
            continue;
        }
        if (arg == "--hash-secret") {
            hash = true;
            continue;
        }

        std::string_view name = arg;
        std::string value;
        bool has_value = false;
        // Splits at the first "=", so a value may hold more of them. Without "=", the value is the
        // next argument, taken below. --login and --hash-secret were matched whole above, so
        // "--login=x" ends up as an unknown option.
        if (size_t eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
            name = arg.substr(0, eq);
            value = std::string(arg.substr(eq + 1));
            has_value = true;
        }
        static const char* const kWithValue[] = {"--port",  "--address", "--user",    "--level",  "--minutes",
                                                 "--nodes", "--dir",     "--charset", "--config", "--check-config",
                                                 "--door-log"};
        bool known = false;
        for (const char* o : kWithValue) known = known || name == o;
        if (!known) {
            error = "unknown option " + std::string(name);
            return BbsParse::Error;
        }
        if (!has_value) {
            if (i + 1 >= argc) {
                error = std::string(name) + " needs a value";
                return BbsParse::Error;
            }
            // Taken even when it starts with a dash: "--port -1" fails on its range, and "--port
            // --help" fails as a bad number instead of showing the help.
            value = argv[++i];
        }

        int64_t n = 0;
        if (name == "--config" || name == "--check-config") {
            // An empty string stands for "not given" in the checks after the loop, so an empty
            // file name has to be refused here.
            if (value.empty()) {
                error = std::string(name) + " needs a file";
                return BbsParse::Error;
            }
            (name == "--config" ? config : check) = value;
            continue;
        }
        if (test_option.empty()) test_option = name;
        if (name == "--port") {
            if (!read_number(value, 0, 65535, n)) {
                error = "--port takes a number from 0 to 65535";
                return BbsParse::Error;
            }
            // The range check makes this narrowing lossless; the same holds for the level, the
            // minutes and the nodes.
            out.port = int(n);
        } else if (name == "--address") {
            if (!numeric_address(value)) {
                error = "--address takes a numeric IPv4 or IPv6 address, e.g. 0.0.0.0 or ::1";
                return BbsParse::Error;
            }
            out.address = value;
        } else if (name == "--user") {
            if (!usable_name(value)) {
                error = "--user takes a name of visible characters";
                return BbsParse::Error;
            }
            out.user = value;
        } else if (name == "--level" || name == "--minutes") {
            if (!read_number(value, 0, INT32_MAX, n)) {
                error = std::string(name) + " takes a number from 0 to 2147483647";
                return BbsParse::Error;
            }
            (name == "--level" ? out.level : out.minutes) = int32_t(n);
        } else if (name == "--nodes") {
            if (!read_number(value, 1, kMaxNodes, n)) {
                error = "--nodes takes a number from 1 to " + std::to_string(kMaxNodes);
                return BbsParse::Error;
            }
            out.nodes = int(n);
        } else if (name == "--charset") {
            if (value == "auto") out.charset = BbsCharset::Auto;
            else if (value == "utf8" || value == "utf-8") out.charset = BbsCharset::Utf8;
            else if (value == "cp437") out.charset = BbsCharset::Cp437;
            else {
                error = "--charset takes auto, utf8 or cp437";
                return BbsParse::Error;
            }
        } else if (name == "--door-log") {
            if (value == "normal") out.door_log = DoorLog::Normal;
            else if (value == "verbose") out.door_log = DoorLog::Verbose;
            else if (value == "off") out.door_log = DoorLog::Off;
            else {
                error = "--door-log takes normal, verbose or off";
                return BbsParse::Error;
            }
        } else {
            // Only --dir gets this far, as every other name in kWithValue has a branch above. A
            // name added to that list without its own branch would be stored as the directory.
            // Empty is refused because an empty `dir` means the default.
            if (value.empty()) {
                error = "--dir needs a directory";
                return BbsParse::Error;
            }
            out.dir = value;
        }
    }
    if (hash || !config.empty() || !check.empty()) {
        const std::string mode = hash ? "--hash-secret" : !check.empty() ? "--check-config" : "--config";
        const std::string why = hash ? "" : ": the configuration file says everything";
        // The first conflict that applies gives the message, so --hash-secret with --config is
        // reported before any stray option or script.
        if (hash && (!config.empty() || !check.empty()))
            error = "--hash-secret cannot be used with --config or --check-config";
        else if (!test_option.empty())
            error = test_option + " cannot be used with " + mode + why;
        else if (i < argc)
            error = mode + " takes no door script" + why;
        else if (!config.empty() && !check.empty() && config != check)
            error = "--config and --check-config name different files";
        if (!error.empty()) return BbsParse::Error;
        // With both options naming the same file, the check wins and no server starts. For
        // --hash-secret both are empty here.
        out.config = check.empty() ? config : check;
        return hash ? BbsParse::HashSecret : !check.empty() ? BbsParse::CheckConfig : BbsParse::Serve;
    }
    // Reached only for the test BBS. The first test guards the second: with no arguments left
    // there is no string to look into.
    if (i >= argc || argv[i][0] == '\0') {
        error = "no door script given";
        return BbsParse::Error;
    }
    out.door = argv[i];
    // An empty range when the script is the last argument, which leaves the door with no
    // arguments.
    out.door_args.assign(argv + i + 1, argv + argc);
    return BbsParse::Run;
}

// The defaults and the limit of 999 nodes are written out by hand here; a change to BbsOptions or
// kMaxNodes must be made in this text too.
std::string bbs_usage() {
    return std::string("qova-bbs ") + kBbsVersion +
           " - a small telnet BBS for trying doors\n"
           "\n"
           "Usage: qova-bbs [options] door.js [door arguments]\n"
           "       qova-bbs --config FILE | --check-config FILE | --hash-secret\n"
           "\n"
           "Every caller gets the next free node; the door runs in the qova beside\n"
           "this program, over the caller's telnet connection, as a BBS would run it.\n"
           "\n"
           "  --port N       port to listen on (default 2323; 0 picks a free one)\n"
           "  --address A    address to listen on (default 127.0.0.1; 0.0.0.0 for all)\n"
           "  --user NAME    the caller's name and alias in the dropfile (default Guest)\n"
           "  --login        ask each caller's name instead, so callers are different users\n"
           "  --charset C    auto (default): UTF-8 for xterm, screen, tmux, linux and vt100\n"
           "                 terminals, CP437 for ansi, ansi-bbs, pcansi, syncterm and\n"
           "                 the rest; utf8 or cp437 for every caller. The door always\n"
           "                 sees a CP437 caller\n"
           "  --level N      security level (default 10)\n"
           "  --minutes N    time left for each call, in minutes (default 60)\n"
           "  --nodes N      nodes, so callers at once (default 4, at most 999)\n"
           "  --dir DIR      node directories DIR/node1, DIR/node2, ... (default: nodes\n"
           "                 beside this program); each gets the caller's DOOR32.SYS and\n"
           "                 door.log, the door's local screen output\n"
           "  --door-log L   what the doors write to the QOVA.LOG beside the qova they\n"
           "                 run (the first lines say where): normal (qova's default:\n"
           "                 warnings, errors and the doors' own lines), verbose (qova -V:\n"
           "                 a line at each start and exit too) or off (qova -Q)\n"
           "  --help         this text\n"
           "\n"
           "Example:\n"
           "  qova-bbs --port 2323 doors/hello.js     then: telnet 127.0.0.1 2323\n"
           "Ctrl-C stops the BBS and the doors still running.\n"
           "\n"
           "The door server, which other BBSes send their callers to over rlogin or\n"
           "telnet, takes everything from its configuration file (door-server.toml\n"
           "shows the format) and no other option:\n"
           "  --config FILE        serve as FILE says\n"
           "  --check-config FILE  report every mistake in FILE and start nothing; exit\n"
           "                       status 0 when it is good, 1 when not\n"
           "  --hash-secret        read a linked system's secret from standard input\n"
           "                       (not shown on a terminal) and print its hash, for\n"
           "                       secret_hash in the configuration file\n";
}
