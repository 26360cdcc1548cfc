/*
 * Turns paths into absolute ones by working on the text alone, so links are not followed and the
 * target need not exist. Backslashes are converted first, then "~" and the current directory are
 * put in front, and last the segments are resolved.
 */
#include "util/path.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

std::string expand_path_with(std::string_view path, std::string_view home, std::string_view cwd) {
    std::string p(path);
    for (char& c : p)
        if (c == '\\') c = '/';
    // Noted before "~" is replaced, as resolving drops the slash. An empty path counts as ending
    // in one: with "/a" current it gives "/a/".
    const bool keep_trailing = p.empty() || p.back() == '/';

    if (!p.empty() && p[0] == '~' && (p.size() == 1 || p[1] == '/')) {
        std::string rest = p.substr(1);
        if (home.empty()) {
            // Without a home, "~/x" becomes "/x" and a lone "~" becomes the current directory.
            p = rest;
        } else {
            std::string h(home);
            while (h.size() > 1 && h.back() == '/') h.pop_back();
            if (!rest.empty() && h != "/") p = h + rest;
            else if (!rest.empty()) p = rest;
            else p = h;
        }
    }

    if (p.empty() || p[0] != '/') {
        std::string base(cwd);
        if (base.empty() || base.back() != '/') base += '/';
        p = base + p;
    }

    // Resolve segments: empty and "." vanish, ".." climbs but never above the root.
    std::vector<std::string_view> segs;
    // The segments are views into `p`, so it must not change from here on.
    std::string_view rest(p);
    size_t i = 0;
    while (i < rest.size()) {
        size_t j = rest.find('/', i);
        if (j == std::string_view::npos) j = rest.size();
        std::string_view seg = rest.substr(i, j - i);
        if (seg == "..") {
            if (!segs.empty()) segs.pop_back();
        } else if (!seg.empty() && seg != ".") {
            segs.push_back(seg);
        }
        i = j + 1;
    }
    std::string out;
    for (std::string_view seg : segs) {
        out += '/';
        out += seg;
    }
    // The root already is its own slash; adding one would give "//".
    if (out.empty()) return "/";
    if (keep_trailing) out += '/';
    return out;
}

std::string current_dir() {
    std::vector<char> buf(4096);
    for (;;) {
        if (getcwd(buf.data(), buf.size()) != nullptr) return std::string(buf.data());
        if (errno != ERANGE) return "/";
        buf.resize(buf.size() * 2);
    }
}

std::string expand_path(std::string_view path) {
    const char* home = std::getenv("HOME");
    return expand_path_with(path, home ? home : "", current_dir());
}

std::string executable_dir() {
    std::vector<char> buf(256);
    for (;;) {
        const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
        if (n <= 0) return "";
        // readlink cuts a long path without an error, so a completely filled buffer may hold only
        // part of it and is retried at twice the size.
        if (size_t(n) < buf.size()) {
            const std::string path(buf.data(), size_t(n));
            return path.substr(0, path.rfind('/') + 1);
        }
        buf.resize(buf.size() * 2);  // any path length works
    }
}
