#pragma once
// Putting the new first two lines into the dropfile on disk. The file is read
// through its name (a symbolic link followed); the new one is written whole
// beside the name under a fresh random name that nothing planted can stand
// in for, given the old file's owner and mode, and renamed over the name, so
// a link there is replaced and nothing is written through it. Whatever
// fails, the old dropfile stays as it was and nothing is left beside it.
#include <string>

// Rewrites the dropfile at the absolute `path` for a telnet caller on
// `descriptor`; "" when done, else why not, in one line.
std::string update_dropfile(const std::string& path, int descriptor);
