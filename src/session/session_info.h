#pragma once
// The session info document: one line of JSON, pure ASCII, that tells
// scripts who the caller is and where the host lives.
#include <cstdint>
#include <string>
#include <string_view>

#include "session/dropfile.h"

// The version the usage text and the session info document report.
constexpr const char* kHostVersion = "1.00";

// What the document takes from the host besides the SessionInfo.
struct SessionHost {
    std::string dropfile_path;  // already made absolute
    std::string lib_dir;        // with its trailing "/"
    std::string exe_dir;        // with its trailing "/"
    int32_t log_level = 4;      // the host's log level
    bool local = true;          // the console is the caller
};

// `text` as a JSON string: quoted, control bytes and bytes 0x80-0xFF as
// \u00XX, '"' and '\' escaped, everything else as it is.
std::string json_quote(std::string_view text);
// The document for `info` and `host`, members in their fixed order.
std::string session_info_document(const SessionInfo& info, const SessionHost& host);
