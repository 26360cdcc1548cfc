#pragma once
// The shim's change to a DOOR32.SYS: lines 1 and 2 become "2" (telnet) and the
// caller's socket descriptor, and every other byte stays. The file is read
// with qova's own dropfile reader, before and after, so the shim accepts only
// what qova reads as a DOOR32.SYS with its values in their places, and only a
// rewrite that qova reads as the same file with the new two values.
#include <string>
#include <string_view>

struct Door32Rewrite {
    std::string data;     // the new file's bytes when accepted
    std::string problem;  // why the file may not be rewritten; "" when accepted
};

// `raw` (the dropfile's first kDropfileReadLimit + 1 bytes, so that a longer
// file shows) with lines 1 and 2 made "2" and `descriptor`; on refusal
// `problem` says why in words fit for one line, and `data` is empty.
Door32Rewrite rewrite_door32(std::string_view raw, int descriptor);
