#include "server_commands.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <iterator>

#include "config_file.h"
#include "secret.h"

namespace {

// One line from standard input without its line end; false at end of
// input before any byte, or on a read error.
bool read_line(std::string& line) {
    line.clear();
    bool any = false;
    for (;;) {
        char c;
        const ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return any;
        any = true;
        if (c == '\n') break;
        line += c;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

termios g_saved_tty;

// Ctrl-C at the prompt: echo back on before the signal ends the program.
void restore_tty_and_die(int sig) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved_tty);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

// The secret, typed at a prompt with echo off when standard input is a
// terminal; echo is back on before it returns.
bool read_secret(std::string& secret) {
    if (tcgetattr(STDIN_FILENO, &g_saved_tty) != 0) return read_line(secret);
    termios quiet = g_saved_tty;
    quiet.c_lflag &= ~tcflag_t(ECHO);
    quiet.c_lflag |= ECHONL;
    const int kEnding[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    void (*before[std::size(kEnding)])(int);
    for (size_t i = 0; i < std::size(kEnding); ++i) before[i] = std::signal(kEnding[i], restore_tty_and_die);
    // Echo goes off before the prompt shows, so nothing typed at it is echoed.
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    std::fputs("Secret (not shown): ", stderr);
    std::fflush(stderr);
    const bool got = read_line(secret);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved_tty);
    for (size_t i = 0; i < std::size(kEnding); ++i) std::signal(kEnding[i], before[i]);
    return got;
}

}  // namespace

bool load_server_config(const std::string& path, ServerConfig& out) {
    ConfigReport report;
    const bool good = read_server_config(path, out, report);
    for (const std::string& line : report.warnings) std::fprintf(stderr, "%s\n", line.c_str());
    for (const std::string& line : report.errors) std::fprintf(stderr, "%s\n", line.c_str());
    if (!good)
        std::fprintf(stderr, "qova-bbs: %zu error%s in %s\n", report.errors.size(),
                     report.errors.size() == 1 ? "" : "s", path.c_str());
    return good;
}

int check_config_command(const std::string& path) {
    ServerConfig config;
    if (!load_server_config(path, config)) return 1;
    std::printf("%s: %s\n", path.c_str(), config_summary(config).c_str());
    return 0;
}

int hash_secret_command() {
    std::string secret;
    if (!read_secret(secret)) {
        std::fputs("qova-bbs: no secret on standard input\n", stderr);
        return 1;
    }
    if (secret.empty()) {
        std::fputs("qova-bbs: the secret is empty\n", stderr);
        return 1;
    }
    // It travels in an rlogin field, which a NUL byte ends.
    if (secret.find('\0') != std::string::npos) {
        std::fputs("qova-bbs: the secret must not hold a NUL byte\n", stderr);
        return 1;
    }
    const std::string hash = hash_secret(secret);
    if (hash.empty()) {
        std::fputs("qova-bbs: this system cannot hash the secret\n", stderr);
        return 1;
    }
    std::printf("%s\n", hash.c_str());
    return 0;
}
