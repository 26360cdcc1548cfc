/*
 * Builds the session info document by appending members to one growing string. Text goes through
 * json_quote, while numbers and flags are turned into bare JSON values, and add_member places the
 * commas. The order of the calls is the order of the members.
 */
#include "session/session_info.h"


namespace {

constexpr char kHex[] = "0123456789ABCDEF";

void add_member(std::string& out, const char* name, std::string_view raw_value) {
    // The string starts as "{", so a length above 1 means a member is already there and a comma is
    // due. `raw_value` goes in unescaped and must be valid JSON already.
    if (out.size() > 1) out += ',';
    out += '"';
    out += name;
    out += "\":";
    out += raw_value;
}

}  // namespace

std::string json_quote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (char ch : text) {
        // As a signed char, 0x8E would be negative and the shift below would index before the
        // table.
        unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c >= 0x80) {
            // No short escapes: every control byte takes the four-digit form.
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else {
            out += char(c);
        }
    }
    out += '"';
    return out;
}

std::string session_info_document(const SessionInfo& info, const SessionHost& host) {
    auto num = [](int32_t v) { return std::to_string(v); };
    auto flag = [](bool v) { return std::string(v ? "true" : "false"); };
    std::string out = "{";
    add_member(out, "dropfile", json_quote(info.dropfile_kind));
    add_member(out, "dropfile_path", json_quote(host.dropfile_path));
    add_member(out, "node", num(info.node));
    add_member(out, "full_name", json_quote(info.full_name));
    add_member(out, "alias", json_quote(info.alias));
    // The number is kept as text but written as an integer: "0012" gives 12 and "abc" gives 1.
    add_member(out, "number", num(read_int(info.number, 1)));
    add_member(out, "level", num(info.level));
    add_member(out, "seconds", num(info.seconds));
    add_member(out, "ansi", flag(info.ansi));
    add_member(out, "rows", num(info.rows));
    add_member(out, "bbs", json_quote(info.bbs));
    add_member(out, "version", json_quote(kHostVersion));
    add_member(out, "os", "\"Linux\"");
    add_member(out, "pathsep", "\"/\"");
    add_member(out, "lib", json_quote(host.lib_dir));
    add_member(out, "exedir", json_quote(host.exe_dir));
    add_member(out, "loglevel", num(host.log_level));
    add_member(out, "local", flag(host.local));
    out += '}';
    return out;
}
