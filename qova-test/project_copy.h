#pragma once
// A door's project copied into a test's sandbox: what the project's source
// is, without the files that runs of the door left beside it. In a git
// checkout that is what git tracks or would offer to add, so the files it
// ignores stay out; anywhere else, every file. The patterns a test gives and
// the library's own leftovers stay out either way.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What is never a door's source: git's own folder, what the library writes
// beside a door (lock files, the temporary file of a whole-file write, the
// folder of who is in the door) and the harness's snapshots.
inline constexpr const char* kLeftoverPatterns[] = {".git", "*.lock", "*.tmp", "*.nodes/", "qova-test-snapshots/"};

// Whether `pattern` takes the path `rel` (relative to the project's root,
// names joined by "/"): a pattern ending in "/" takes folders only; one with
// another "/" is matched against the whole of `rel` (a leading "/" ignored),
// one without against its last name; "*", "?" and "[...]" as in the shell,
// never matching a "/".
bool pattern_matches(std::string_view pattern, std::string_view rel, bool is_dir);

// The files git counts as the project's under `root`, relative to it: the
// tracked ones and the untracked ones it does not ignore (a name ending in
// "/" is a repository of its own inside). Nothing when `root` is not in a
// git work tree or git cannot run.
std::optional<std::vector<std::string>> git_source_files(const std::string& root);

// Copies the project at `from` into the new folder `to`, leaving out what
// kLeftoverPatterns and `exclude` take; false with `error` set on failure.
bool copy_project(const std::string& from, const std::string& to, const std::vector<std::string>& exclude,
                  std::string& error);
