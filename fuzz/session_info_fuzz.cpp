// json_quote and the session info document over any names, paths and
// numbers: the text is plain ASCII and a strict JSON reader gets back exactly
// the bytes and values it was made from.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "document_check.h"
#include "fuzz_check.h"
#include "session/session_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    SessionInfo info;
    SessionHost host;
    info.dropfile_kind = in.ConsumeRandomLengthString(16);
    info.full_name = in.ConsumeRandomLengthString(64);
    info.alias = in.ConsumeRandomLengthString(64);
    info.bbs = in.ConsumeRandomLengthString(64);
    info.number = in.ConsumeRandomLengthString(16);
    host.dropfile_path = in.ConsumeRandomLengthString(128);
    host.lib_dir = in.ConsumeRandomLengthString(128);
    host.exe_dir = in.ConsumeRandomLengthString(128);
    info.node = in.ConsumeIntegral<int32_t>();
    info.level = in.ConsumeIntegral<int32_t>();
    info.seconds = in.ConsumeIntegral<int32_t>();
    info.rows = in.ConsumeIntegral<int32_t>();
    host.log_level = in.ConsumeIntegral<int32_t>();
    info.ansi = in.ConsumeBool();
    host.local = in.ConsumeBool();

    // One quoted string on its own, whatever bytes are left.
    const std::string rest = in.ConsumeRemainingBytesAsString();
    const std::string quoted = json_quote(rest);
    FUZZ_CHECK(plain_ascii(quoted), "json_quote wrote a byte outside plain ASCII");
    JsonReader r(quoted);
    std::string back;
    FUZZ_CHECK(r.string(back) && r.at_end(), "json_quote output does not parse as one string");
    FUZZ_CHECK(back == rest, "json_quote output does not read back to its bytes");

    check_document(session_info_document(info, host), info, host);
    return 0;
}
