/*
 * Copies a door project into a sandbox without what earlier runs left behind. copy_project asks
 * git for the files it tracks and those it neither tracks nor ignores, and copies them one by one;
 * when git gives no list, or an empty one, it walks the whole folder instead. On both ways a
 * Filter, made of the built-in patterns and the caller's own, decides by the path relative to the
 * project's root.
 */
#include "project_copy.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

// The output of `argv` run with no input and its errors dropped; nothing
// unless it ran and exited 0.
std::optional<std::string> run_for_output(std::vector<std::string> argv_s) {
    // execvp wants a null at the end of the array. The pointers lead into argv_s, which is a copy
    // and stays alive for the whole call.
    std::vector<char*> argv;
    for (std::string& s : argv_s) argv.push_back(s.data());
    argv.push_back(nullptr);
    int out[2];
    // Both ends close by themselves at exec; the copies that dup2 makes do not inherit the flag
    // and stay open.
    if (pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    pid_t pid = fork();
    if (pid == 0) {
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 2);
        }
        dup2(out[1], 1);
        execvp(argv[0], argv.data());
        // _exit skips the exit handlers and buffers copied from the parent. The code 127 makes the
        // caller get nothing, as for any failed command.
        _exit(127);
    }
    ::close(out[1]);
    if (null >= 0) ::close(null);
    if (pid < 0) {
        ::close(out[0]);
        return std::nullopt;
    }
    std::string text;
    char buf[65536];
    // Read to the end before waiting: a child with more output than the pipe holds would otherwise
    // block and never exit.
    for (;;) {
        ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, size_t(n));
    }
    ::close(out[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return text;
}

// Holds a reference, so the caller's list must outlive it.
struct Filter {
    const std::vector<std::string>& exclude;

    bool leaves_out(const std::string& rel, bool is_dir) const {
        for (const char* p : kLeftoverPatterns)
            if (pattern_matches(p, rel, is_dir)) return true;
        for (const std::string& p : exclude)
            if (pattern_matches(p, rel, is_dir)) return true;
        return false;
    }

    // True when `rel` or a folder it lies in is left out.
    bool leaves_out_path(const std::string& rel, bool is_dir) const {
        // For market/market.nodes/1.json this tries market, then market/market.nodes, both as
        // folders, and last the file. Git lists files alone, so a left-out folder would otherwise
        // go unnoticed.
        for (size_t slash = rel.find('/'); slash != std::string::npos; slash = rel.find('/', slash + 1))
            if (leaves_out(rel.substr(0, slash), true)) return true;
        return leaves_out(rel, is_dir);
    }
};

// Copies one file or link (not a folder), making the folders it lies in.
bool copy_entry(const fs::path& from, const fs::path& to, std::error_code& ec) {
    fs::create_directories(to.parent_path(), ec);
    if (ec) return false;
    fs::file_status st = fs::symlink_status(from, ec);
    if (ec) return false;
    // A link is copied as a link, not followed; sockets and the like are passed over without an
    // error.
    if (fs::is_symlink(st)) fs::copy_symlink(from, to, ec);
    else if (fs::is_regular_file(st)) fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    return !ec;
}

// Every file under `from`/`rel`, what the filter leaves out aside.
bool copy_tree(const fs::path& from, const fs::path& to, const std::string& rel, const Filter& filter,
               std::error_code& ec) {
    fs::create_directories(to / rel, ec);
    if (ec) return false;
    fs::recursive_directory_iterator it(from / rel, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::string sub = (fs::path(rel) / it->path().lexically_relative(from / rel)).lexically_normal().string();
        bool is_dir = it->is_directory(ec) && !it->is_symlink(ec);
        if (filter.leaves_out(sub, is_dir)) {
            // Keeps the walk out of a folder that is left out.
            if (is_dir) it.disable_recursion_pending();
            continue;
        }
        if (is_dir) fs::create_directories(to / sub, ec);
        else copy_entry(it->path(), to / sub, ec);
    }
    return !ec;
}

}  // namespace

bool pattern_matches(std::string_view pattern, std::string_view rel, bool is_dir) {
    std::string p(pattern);
    if (!p.empty() && p.back() == '/') {
        if (!is_dir) return false;
        p.pop_back();
    }
    if (p.empty()) return false;
    if (p.find('/') != std::string::npos) {
        if (p[0] == '/') p.erase(0, 1);
        return fnmatch(p.c_str(), std::string(rel).c_str(), FNM_PATHNAME) == 0;
    }
    size_t slash = rel.rfind('/');
    std::string name(slash == std::string_view::npos ? rel : rel.substr(slash + 1));
    return fnmatch(p.c_str(), name.c_str(), 0) == 0;
}

std::optional<std::vector<std::string>> git_source_files(const std::string& root) {
    // With -z the names come unquoted and end in NUL, so even a newline in a name is harmless.
    std::optional<std::string> out =
        run_for_output({"git", "-C", root, "ls-files", "-z", "--cached", "--others", "--exclude-standard"});
    if (!out) return std::nullopt;
    std::vector<std::string> files;
    for (size_t at = 0; at < out->size();) {
        size_t nul = out->find('\0', at);
        if (nul == std::string::npos) nul = out->size();
        if (nul > at) files.emplace_back(*out, at, nul - at);
        at = nul + 1;
    }
    return files;
}

bool copy_project(const std::string& from, const std::string& to, const std::vector<std::string>& exclude,
                  std::string& error) {
    const Filter filter{exclude};
    std::error_code ec;
    std::optional<std::vector<std::string>> listed = git_source_files(from);
    // Nothing listed: a folder git ignores whole, so not a project it keeps.
    if (!listed || listed->empty()) {
        copy_tree(from, to, "", filter, ec);
    } else {
        fs::create_directories(to, ec);
        for (std::string rel : *listed) {
            if (ec) break;
            // Git marks a nested repository with a slash at the end, which would leave an empty
            // last part in the path.
            if (!rel.empty() && rel.back() == '/') rel.pop_back();
            fs::path src = fs::path(from) / rel;
            fs::file_status st = fs::symlink_status(src, ec);
            if (ec || !fs::exists(st)) {  // tracked but deleted since
                ec.clear();
                continue;
            }
            bool is_dir = fs::is_directory(st);
            if (filter.leaves_out_path(rel, is_dir)) continue;
            // a repository inside the project, or a submodule: git lists the folder alone
            if (is_dir) copy_tree(from, to, rel, filter, ec);
            else copy_entry(src, fs::path(to) / rel, ec);
        }
    }
    if (ec) error = "cannot copy " + from + " into the sandbox: " + ec.message();
    return !ec;
}
