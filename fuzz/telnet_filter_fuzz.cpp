// The telnet filter over any caller stream: fed in one piece, byte by byte or
// in chunks the input chooses, it gives the same output and ends in the same
// state; the output is a subsequence of the input, so never longer.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "caller/telnet_filter.h"
#include "fuzz_check.h"

namespace {

bool same_state(const TelnetFilter& a, const TelnetFilter& b) {
    return a.state == b.state && a.after_cr == b.after_cr;
}

// Each output byte appears in the input, in order.
bool is_subsequence(const std::string& out, const std::string& in) {
    size_t i = 0;
    for (char c : out) {
        while (i < in.size() && in[i] != c) ++i;
        if (i == in.size()) return false;
        ++i;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    // Any state the filter can be left in by an earlier read.
    TelnetFilter start;
    start.state = static_cast<TelnetState>(in.ConsumeIntegralInRange<int>(0, 4));
    start.after_cr = in.ConsumeBool();

    // Chunk lengths come from the end of the input, chunk bytes from its front.
    std::string stream;
    TelnetFilter chunked = start;
    std::string out_chunked;
    while (in.remaining_bytes() > 0) {
        size_t len = in.ConsumeIntegralInRange<size_t>(0, 64);
        std::string chunk = in.ConsumeBytesAsString(len);
        stream += chunk;
        out_chunked += telnet_filter(chunked, chunk);
    }

    TelnetFilter whole = start;
    const std::string out_whole = telnet_filter(whole, stream);

    TelnetFilter bytewise = start;
    std::string out_bytewise;
    for (char c : stream) out_bytewise += telnet_filter(bytewise, std::string_view(&c, 1));

    FUZZ_CHECK(out_whole == out_bytewise, "byte by byte differs from all at once");
    FUZZ_CHECK(out_whole == out_chunked, "chunked differs from all at once");
    FUZZ_CHECK(same_state(whole, bytewise) && same_state(whole, chunked), "final states differ");
    FUZZ_CHECK(out_whole.size() <= stream.size(), "output longer than input");
    FUZZ_CHECK(is_subsequence(out_whole, stream), "output holds bytes the input did not");
    // Without IAC and CR, plain data passes untouched.
    if (start.state == TelnetState::Data && !start.after_cr &&
        stream.find_first_of(std::string("\xFF\r", 2)) == std::string::npos)
        FUZZ_CHECK(out_whole == stream, "plain data changed");
    return 0;
}
