// The dropfile reader over any file contents: the head of the file, its
// byte-order mark decoded, split into lines and read as DOOR32.SYS or
// DOOR.SYS. Whatever the bytes, the session keeps its rules (rows 10 to 25,
// names filled where they can be, record number text never empty, time left
// never wrapped negative), integer lines read as a plain decimal reader would,
// and the session info document made from it is ASCII JSON that reads back.
#include <algorithm>
#include <string>
#include <vector>

#include "document_check.h"
#include "fuzz_check.h"
#include "session/dropfile.h"
#include "session/session_info.h"
#include "util/text_file.h"

namespace {

bool trimmed(const std::string& s) { return s.empty() || (!dropfile_blank(s.front()) && !dropfile_blank(s.back())); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The last byte also sets -L and -A; the file is the whole input.
    const bool force_local = size > 0 && (data[size - 1] & 1);
    const bool use_alias = size > 0 && (data[size - 1] & 2);
    std::string_view raw(reinterpret_cast<const char*>(data), size);
    if (raw.size() > kDropfileReadLimit) raw = raw.substr(0, kDropfileReadLimit);
    const std::vector<std::string> lines = split_lines(decode_bom(raw));

    int64_t socket = -1;
    const SessionInfo info = parse_dropfile(&lines, force_local, use_alias, socket);

    FUZZ_CHECK(info.rows >= 10 && info.rows <= 25, "rows outside 10 to 25");
    FUZZ_CHECK(!info.number.empty(), "record number text empty");
    FUZZ_CHECK(!info.full_name.empty() || info.alias.empty(), "full name empty while the alias is not");
    if (use_alias && !info.alias.empty()) FUZZ_CHECK(info.full_name == info.alias, "-A did not take the alias");
    for (const std::string* s : {&info.full_name, &info.alias, &info.bbs, &info.number}) {
        FUZZ_CHECK(trimmed(*s), "a value keeps blanks at its ends");
        FUZZ_CHECK(s->find_first_of("\r\n") == std::string::npos, "a value holds a line end");
    }

    const std::string first = line_or_empty(lines, 1);
    const bool door32 = lines.size() >= 9 && lines.size() <= 29 && first.size() == 1 && first[0] >= '0' && first[0] <= '9';
    FUZZ_CHECK(info.dropfile_kind == (door32 ? "DOOR32.SYS" : "DOOR.SYS"), "format decided wrongly");
    if (door32) {
        int32_t minutes = 60;
        reference_int(line_or_empty(lines, 9), minutes);
        const int64_t want = std::min<int64_t>(std::max<int64_t>(int64_t(minutes) * 60, INT32_MIN), INT32_MAX);
        FUZZ_CHECK(info.seconds == want, "time left in seconds wrapped or misread");
        FUZZ_CHECK(info.ansi == (line_or_empty(lines, 10) != "0"), "emulation line misread");
        if (!(info.comm_type == 2 && !force_local)) FUZZ_CHECK(socket == -1, "socket taken without telnet type");
    } else {
        FUZZ_CHECK(socket == -1, "DOOR.SYS gave a socket");
        FUZZ_CHECK(info.bbs.empty(), "DOOR.SYS gave a BBS name");
    }

    // Integer lines read as the plain reader does.
    for (size_t n = 1; n <= lines.size() && n <= 64; ++n) {
        int32_t want = -7;
        reference_int(lines[n - 1], want);
        FUZZ_CHECK(read_int(lines[n - 1], -7) == want, "read_int differs from the digit-string reading");
    }

    SessionHost host;
    host.dropfile_path = "/bbs/node1/DOOR32.SYS";
    host.lib_dir = "/opt/qova/lib/";
    host.exe_dir = "/opt/qova/";
    host.local = socket < 0;
    check_document(session_info_document(info, host), info, host);
    return 0;
}
