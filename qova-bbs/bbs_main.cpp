// qova-bbs: a small telnet BBS for trying doors. Each caller gets a node, the
// node's DOOR32.SYS and the qova beside this program, as a real BBS runs it.
#include <fcntl.h>
#include <limits.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bbs_options.h"
#include "bbs_server.h"
#include "server_commands.h"
#include "util/path.h"

namespace {

// This program's own directory, with a trailing "/".
std::string exe_dir() {
    const std::string dir = executable_dir();
    return dir.empty() ? "./" : dir;
}

std::string absolute(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return path;
    return std::string(cwd) + "/" + path;
}

// mkdir -p; false with errno set when the directory cannot be made.
bool make_dirs(const std::string& path) {
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at < path.size() && path[at] != '/') continue;
        std::string part = path.substr(0, at);
        if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

// Descriptors 0-2 stay taken, so no caller's socket ever lands on one of
// them and is then replaced by the door's standard input or output.
void keep_standard_descriptors() {
    for (int fd = 0; fd < 3; ++fd)
        if (fcntl(fd, F_GETFD) < 0) open("/dev/null", O_RDWR);
}

// Each node holds up to three descriptors (the caller, the relay to a UTF-8
// caller's door, a log being handed to a door); a soft limit on open
// descriptors too low for the nodes asked for is raised as far as the hard
// limit allows.
void fit_descriptor_limit(int nodes) {
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY) return;
    const rlim_t want = rlim_t(nodes) * 3 + 64;
    if (files.rlim_cur >= want) return;
    files.rlim_cur = files.rlim_max == RLIM_INFINITY ? want : std::min(want, files.rlim_max);
    if (setrlimit(RLIMIT_NOFILE, &files) != 0) getrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_cur < want)
        std::fprintf(stderr, "qova-bbs: at most %llu descriptors may be open, too few for %d nodes at once\n",
                     static_cast<unsigned long long>(files.rlim_cur), nodes);
}

// Reads the door server's configuration file and makes it ready to serve:
// the door host beside this program unless the file names one, the node
// directory made. False after reporting what is wrong.
bool load_for_serving(const std::string& path, ServerConfig& cfg) {
    if (!load_server_config(path, cfg)) return false;
    if (cfg.host.empty()) cfg.host = exe_dir() + "qova";
    if (access(cfg.host.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "qova-bbs: no door host at %s\n", cfg.host.c_str());
        return false;
    }
    while (cfg.nodes_dir.size() > 1 && cfg.nodes_dir.back() == '/') cfg.nodes_dir.pop_back();
    if (!make_dirs(cfg.nodes_dir)) {
        std::fprintf(stderr, "qova-bbs: cannot make the node directory %s: %s\n", cfg.nodes_dir.c_str(),
                     strerror(errno));
        return false;
    }
    return true;
}

// The door server: everything from the configuration file, read again on SIGHUP.
int serve_config(const std::string& path) {
    ServerConfig cfg;
    if (!load_for_serving(path, cfg)) return 2;
    int nodes = 0;
    for (const DoorEntry& d : cfg.doors) nodes += d.nodes;
    fit_descriptor_limit(nodes);
    return bbs_serve(cfg, ServeMode::DoorServer, [path](ServerConfig& out) { return load_for_serving(path, out); });
}

}  // namespace

int main(int argc, char** argv) {
    keep_standard_descriptors();
    std::signal(SIGPIPE, SIG_IGN);
    // Doors' exits must be seen even when whoever started us ignored SIGCHLD.
    std::signal(SIGCHLD, SIG_DFL);

    BbsOptions options;
    std::string error;
    switch (parse_bbs_options(argc, argv, options, error)) {
        case BbsParse::Help:
            std::fputs(bbs_usage().c_str(), stdout);
            return 0;
        case BbsParse::Error:
            std::fprintf(stderr, "qova-bbs: %s (qova-bbs --help explains the options)\n", error.c_str());
            return 2;
        case BbsParse::CheckConfig: return check_config_command(options.config);
        case BbsParse::HashSecret: return hash_secret_command();
        case BbsParse::Serve: return serve_config(options.config);
        case BbsParse::Run: break;
    }

    fit_descriptor_limit(options.nodes);

    // The test BBS: one telnet listener and one door, from the command line.
    ServerConfig cfg;
    Listener listener;
    listener.address = options.address;
    listener.port = options.port;
    listener.login = options.login;
    cfg.listeners.push_back(listener);
    cfg.default_user = options.user;
    cfg.charset = options.charset;

    std::string dir = exe_dir();
    cfg.host = dir + "qova";
    if (access(cfg.host.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "qova-bbs: no door host at %s (qova-bbs runs the qova beside it)\n", cfg.host.c_str());
        return 2;
    }
    if (options.door_log != DoorLog::Normal) cfg.host_options = {options.door_log == DoorLog::Off ? "-Q" : "-V"};
    DoorEntry door;
    door.name = "door";
    door.script = absolute(options.door);
    door.args = options.door_args;
    door.nodes = options.nodes;
    door.minutes = options.minutes;
    door.level = options.level;
    struct stat st;
    if (stat(door.script.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        std::fprintf(stderr, "qova-bbs: door script not found: %s\n", options.door.c_str());
        return 2;
    }
    cfg.doors.push_back(door);
    cfg.nodes_dir = absolute(options.dir.empty() ? dir + "nodes" : options.dir);
    while (cfg.nodes_dir.size() > 1 && cfg.nodes_dir.back() == '/') cfg.nodes_dir.pop_back();
    if (!make_dirs(cfg.nodes_dir)) {
        // The default sits beside the executable, which a user other than the
        // one who installed it usually may not write.
        std::fprintf(stderr, "qova-bbs: cannot make the node directory %s: %s%s\n", cfg.nodes_dir.c_str(),
                     strerror(errno),
                     options.dir.empty() ? " (use --dir DIR to keep the node directories in a directory you may write)"
                                         : "");
        return 2;
    }
    return bbs_serve(cfg, ServeMode::TestBbs);
}
