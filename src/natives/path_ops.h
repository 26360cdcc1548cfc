#pragma once
// File system work by path for the path natives: tests, copying, directory
// creation and pattern listing. Nothing here keeps state between calls.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Whole-name match: * is any run of bytes, ? one byte, all else itself (case-sensitive).
bool name_matches(std::string_view pattern, std::string_view name);
// True for an existing object of any kind (links followed); false for "".
bool path_exists(std::string_view path);
// True for a directory (links followed).
bool path_is_dir(std::string_view path);
// Unlinks a file (a link itself, never a directory); true on success.
bool path_remove(std::string_view path);
// One system rename; true on success.
bool path_rename(std::string_view from, std::string_view to);
// Copies the bytes of `source` over `target` under whole-file locks; false on
// any failure, and without touching a target that is the source itself.
bool copy_file(std::string_view source, std::string_view target);
// Size of the path, or of the first entry matching a pattern; -1 when none.
int64_t path_size(std::string_view path);
// Modification time in seconds since 1970 UTC; -1 for a directory or a missing path.
int64_t path_mtime(std::string_view path);
// Creates the directory and the missing ones above it ("\" read as "/");
// true when it exists afterwards, false for "".
bool make_dirs(std::string_view path);
// The paths matching a path or pattern (wildcards in the last segment only),
// in directory order, without "." and "..".
void dir_list(std::string_view pattern, std::vector<std::string>& out);

// Opens a file for a whole read under a shared lock and gives its size:
// the descriptor, or -1 when it cannot be opened, is a directory, is under an
// exclusive lock or holds 2 GiB or more.
int open_for_whole_read(std::string_view path, int64_t& size);
// Reads exactly `n` bytes from the start; false when the file ends early or a read fails.
bool read_exactly(int fd, char* out, int64_t n);
