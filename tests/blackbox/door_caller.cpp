/*
 * Plays the caller's side of a door run over a socket pair. The dropfile names the descriptor of
 * the far end, start() hands that descriptor to the child and closes the local copy, and the test
 * then types and waits on the near end. All bytes received gather in `wire`, and `seen` marks how
 * far the waits have matched. The dropfile must be written before start(), while the far
 * descriptor is still open.
 */
#include "door_caller.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

std::string real_library() {
    std::ifstream f(QOVA_SOURCE_DIR "/lib/qova.js", std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

void install_real_library(const TempInstall& inst) {
    for (const auto& e : std::filesystem::directory_iterator(QOVA_SOURCE_DIR "/lib")) {
        if (e.path().extension() != ".js") continue;
        std::ifstream f(e.path(), std::ios::binary);
        std::ostringstream s;
        s << f.rdbuf();
        inst.write_file("lib/" + e.path().filename().string(), s.str());
    }
}

void CallerSession::write_dropfile(const TempInstall& inst, const std::string& dir, int node) {
    std::string drop = door32_for_socket(caller.theirs);
    // The node number is the last line, so the search runs from the end.
    drop.replace(drop.rfind("3\r\n"), 3, std::to_string(node) + "\r\n");
    inst.write_file(dir.empty() ? "DOOR32.SYS" : dir + "/DOOR32.SYS", drop);
}

void CallerSession::start(const TempInstall& inst, std::vector<std::string> args, const std::string& cwd) {
    RunOptions o;
    o.args = std::move(args);
    o.cwd = cwd.empty() ? inst.dir() : cwd;
    o.inherit_fds = {caller.theirs};
    proc.start(inst.exe(), o);
    // With this copy left open, reading the near end would not report end of file when the door
    // exits.
    caller.close_theirs();
}

int CallerSession::wait_for_any(const std::vector<std::string>& texts, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        size_t best = std::string::npos;
        int which = -1;
        for (size_t i = 0; i < texts.size(); ++i) {
            size_t at = wire.find(texts[i], seen);
            // The earliest match wins, whatever its place in the list, and a tie goes to the text
            // listed first. npos is never below `best`, so texts not found drop out.
            if (at < best) {
                best = at;
                which = int(i);
            }
        }
        if (which >= 0) {
            seen = best + texts[size_t(which)].size();
            return which;
        }
        int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
        if (left <= 0 || caller.mine < 0) return -1;
        pollfd p{caller.mine, POLLIN, 0};
        // A time-out or an interrupted poll goes round again, where the deadline decides.
        if (poll(&p, 1, left) <= 0) continue;
        char buf[4096];
        ssize_t n = read(caller.mine, buf, sizeof buf);
        if (n <= 0) return -1;
        wire.append(buf, size_t(n));
    }
}

bool CallerSession::wait_for(const std::string& text, int timeout_ms) { return wait_for_any({text}, timeout_ms) == 0; }

void CallerSession::type(const std::string& bytes) { write_all(caller.mine, bytes); }

RunResult CallerSession::finish() {
    RunResult r = proc.finish();
    if (caller.mine >= 0) wire += read_all(caller.mine, 2000);
    return r;
}
