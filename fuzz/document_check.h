#pragma once
// Reading a session info document back, member by member, against the values
// it was made from; and the integer reading of dropfile values by text alone.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "session/session_info.h"

inline bool dropfile_blank(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// The integer reading by text alone: optional sign, one or more digits, and
// the value within the signed 32-bit range, compared as digit strings.
// False (out untouched) for anything else.
inline bool reference_int(std::string_view t, int32_t& out) {
    while (!t.empty() && dropfile_blank(t.front())) t.remove_prefix(1);
    while (!t.empty() && dropfile_blank(t.back())) t.remove_suffix(1);
    bool negative = false;
    if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
        negative = t[0] == '-';
        t.remove_prefix(1);
    }
    if (t.empty()) return false;
    for (char c : t)
        if (c < '0' || c > '9') return false;
    while (t.size() > 1 && t[0] == '0') t.remove_prefix(1);
    const std::string_view limit = negative ? "2147483648" : "2147483647";
    if (t.size() > limit.size() || (t.size() == limit.size() && t > limit)) return false;
    int64_t v = 0;
    for (char c : t) v = v * 10 + (c - '0');
    out = int32_t(negative ? -v : v);
    return true;
}

// Stops the run unless `doc` is plain ASCII JSON holding exactly the 18
// members in their order with the values of `info` and `host`.
inline void check_document(const std::string& doc, const SessionInfo& info, const SessionHost& host) {
    FUZZ_CHECK(plain_ascii(doc), "document is not plain ASCII");
    JsonReader r(doc);
    bool first = true;
    auto member = [&](std::string_view name) {
        if (!first) FUZZ_CHECK(r.take(','), "no comma between members");
        first = false;
        std::string got;
        FUZZ_CHECK(r.string(got) && got == name, "member name or order");
        FUZZ_CHECK(r.take(':'), "no colon after a member name");
    };
    auto text = [&](std::string_view name, const std::string& want) {
        member(name);
        std::string got;
        FUZZ_CHECK(r.string(got), "string member does not parse");
        FUZZ_CHECK(got == want, "string member does not read back to its bytes");
    };
    auto number = [&](std::string_view name, int64_t want) {
        member(name);
        int64_t got = 0;
        FUZZ_CHECK(r.integer(got) && got == want, "number member");
    };
    auto flag = [&](std::string_view name, bool want) {
        member(name);
        bool got = false;
        FUZZ_CHECK(r.boolean(got) && got == want, "boolean member");
    };
    int32_t record = 1;
    reference_int(info.number, record);

    FUZZ_CHECK(r.take('{'), "document does not open an object");
    text("dropfile", info.dropfile_kind);
    text("dropfile_path", host.dropfile_path);
    number("node", info.node);
    text("full_name", info.full_name);
    text("alias", info.alias);
    number("number", record);
    number("level", info.level);
    number("seconds", info.seconds);
    flag("ansi", info.ansi);
    number("rows", info.rows);
    text("bbs", info.bbs);
    text("version", "1.00");
    text("os", "Linux");
    text("pathsep", "/");
    text("lib", host.lib_dir);
    text("exedir", host.exe_dir);
    number("loglevel", host.log_level);
    flag("local", host.local);
    FUZZ_CHECK(r.take('}') && r.at_end(), "document does not end after the last member");
}
