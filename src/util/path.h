#pragma once
// Path expansion: the absolute, normalised form of a path, computed without
// looking at the file system (links are not resolved, nothing need exist).
#include <string>
#include <string_view>

// `path` made absolute against the current directory, with "\" read as "/",
// a leading "~" taken from HOME, and "." and ".." segments resolved.
std::string expand_path(std::string_view path);
// The pure core of expand_path: HOME and the current directory are given.
std::string expand_path_with(std::string_view path, std::string_view home, std::string_view cwd);
// The running executable's directory (the target of /proc/self/exe, so links
// are resolved) with a trailing "/"; "" when the link cannot be read.
std::string executable_dir();
// The current directory, or "/" when it cannot be read.
std::string current_dir();
