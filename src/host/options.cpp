/*
 * Turns the argument vector into HostOptions in one pass from left to right, and holds the usage
 * text for when that fails. Options are taken up to the first word that is not one; that word is
 * the script path, and the rest go to the script untouched. The parser only fills the record and
 * reports success, while print_usage ends the process.
 */
#include "host/options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "session/session_info.h"
#include "util/exit_codes.h"

bool parse_command_line(int argc, const char* const* argv, HostOptions& out) {
    bool have_script = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        size_t len = std::strlen(arg);
        // Tested first, so that a script argument such as -V never changes the host's options.
        if (have_script) {
            out.script_args.emplace_back(arg);
            continue;
        }
        // A lone "-" is too short for an option and becomes the script; so does an empty word,
        // which then fails the final check.
        if (len < 2 || arg[0] != '-') {
            out.script_path = arg;
            have_script = true;
            continue;
        }
        // An option word is judged by its second byte alone (-verbose is -V).
        char letter = arg[1];
        if (letter >= 'a' && letter <= 'z') letter = char(letter - 'a' + 'A');
        switch (letter) {
            case '?':
            case 'H': return false;
            case 'A': out.use_alias = true; break;
            case 'C': out.console_cp437 = true; break;
            case 'D':
                // A bare -D takes the next word whatever it looks like, even -V; as the last word
                // it leaves the path as it was.
                if (len > 2)
                    out.dropfile_path = arg + 2;
                else if (i + 1 < argc)
                    out.dropfile_path = argv[++i];
                break;
            case 'L': out.force_local = true; break;
            case 'N': out.no_local_screen = true; break;
            case 'Q': out.log_level = kLogOff; break;
            case 'R': out.raw = true; break;
            case 'V': out.log_level = kLogVerbose; break;
            default: break;  // unknown options are skipped silently
        }
    }
    return !out.script_path.empty();
}

void print_usage() {
    std::printf(
        "QOVA v%s - JavaScript BBS door host (no Halvanet needed)\n"
        "Velquist Software\n"
        "\n"
        "Usage: QOVA [options] <script.js> [script args]\n"
        "  -D<file>  dropfile (DOOR32.SYS preferred, or DOOR.SYS)\n"
        "  -L        local mode (console is the caller)\n"
        "  -N        no local sysop screen\n"
        "  -R        raw socket, no telnet IAC processing\n"
        "  -A        use the alias/handle as the player's name\n"
        "  -V        verbose QOVA.LOG (default: warnings and errors only)\n"
        "  -Q        no QOVA.LOG at all\n"
        "\n"
        "Example door command line for a BBS:\n"
        "  qova -D/bbs/node1/DOOR32.SYS /opt/qova/doors/guess.js\n",
        kHostVersion);
    std::fflush(stdout);
    std::exit(kExitNotStarted);
}
