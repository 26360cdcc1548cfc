// The test BBS's character relay over any telnet stream, in both directions:
// fed whole, byte by byte, or in chunks the input chooses, each translation
// gives the same output and is left in the same state; no read's output
// outgrows what the relay reserves for it (three bytes of UTF-8 for a CP437
// byte; one CP437 byte for a byte of UTF-8, plus one for an IAC and one for
// a character that earlier reads left unfinished); and CP437 to UTF-8 and back gives the
// stream back, but for an IAC still waiting for its command byte.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <vector>

#include "charset.h"
#include "fuzz_check.h"

namespace {

// Bytes that show a translation's state: a character's continuation, an IAC
// that may end a command, then plain data.
const std::string kProbe("\x80\x94\xFF\xF0\xFF\xFFx\xC3\xA9", 9);

// Feeds `pieces` and the probe; the output, and the largest output of one
// piece less `factor` times its length (the relay's reserve).
template <typename T>
std::string feed_all(const std::vector<std::string>& pieces, size_t factor, long& worst_excess) {
    T t;
    std::string out;
    worst_excess = -1000000;
    for (const std::string& p : pieces) {
        const size_t before = out.size();
        t.feed(p, out);
        worst_excess = std::max(worst_excess, long(out.size() - before) - long(factor * p.size()));
    }
    t.feed(kProbe, out);
    return out;
}

std::string telnet_data_all(const std::vector<std::string>& pieces) {
    TelnetScanner state;
    std::string out;
    for (const std::string& p : pieces) telnet_data(state, p, out);
    telnet_data(state, kProbe, out);
    return out;
}

// Whether a telnet stream ends on an IAC whose command byte is still to
// come: a plain state machine of the fuzz target's own.
bool ends_on_lone_iac(const std::string& s) {
    enum { Data, Iac, Option, Sub, SubIac } st = Data;
    for (unsigned char b : s) {
        switch (st) {
            case Data: st = b == 0xFF ? Iac : Data; break;
            case Iac: st = b == 0xFF ? Data : b == 0xFA ? Sub : (b >= 0xFB && b <= 0xFE) ? Option : Data; break;
            case Option: st = Data; break;
            case Sub: st = b == 0xFF ? SubIac : Sub; break;
            case SubIac: st = b == 0xF0 ? Data : Sub; break;
        }
    }
    return st == Iac;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const Pieces pieces = take_pieces(in);
    const std::vector<std::string>& chunks = pieces.chunks;
    const std::string& stream = pieces.stream;
    const std::vector<std::string> whole{stream};
    const std::vector<std::string>& bytes = pieces.bytes;

    long excess = 0, ignored = 0;
    const std::string utf8 = feed_all<Cp437ToUtf8>(whole, 3, ignored);
    FUZZ_CHECK(utf8 == feed_all<Cp437ToUtf8>(chunks, 3, excess), "to UTF-8: chunked differs from whole");
    FUZZ_CHECK(excess <= 0, "to UTF-8: a read gave more than three bytes for each byte");
    FUZZ_CHECK(utf8 == feed_all<Cp437ToUtf8>(bytes, 3, excess), "to UTF-8: byte by byte differs from whole");
    FUZZ_CHECK(excess <= 0, "to UTF-8: a byte gave more than three");

    const std::string cp437 = feed_all<Utf8ToCp437>(whole, 1, ignored);
    FUZZ_CHECK(cp437 == feed_all<Utf8ToCp437>(chunks, 1, excess), "to CP437: chunked differs from whole");
    FUZZ_CHECK(excess <= 2, "to CP437: a read gave more than a byte for each byte, plus two");
    FUZZ_CHECK(cp437 == feed_all<Utf8ToCp437>(bytes, 1, excess), "to CP437: byte by byte differs from whole");
    FUZZ_CHECK(excess <= 1, "to CP437: a byte gave more than two");
    FUZZ_CHECK(cp437.size() <= stream.size() + kProbe.size(), "to CP437: longer than the input");

    const std::string keys = telnet_data_all(whole);
    FUZZ_CHECK(keys == telnet_data_all(chunks), "telnet data: chunked differs from whole");
    FUZZ_CHECK(keys == telnet_data_all(bytes), "telnet data: byte by byte differs from whole");
    FUZZ_CHECK(keys.size() <= stream.size() + kProbe.size(), "telnet data: longer than the input");

    // There and back, without the probe.
    Cp437ToUtf8 there;
    Utf8ToCp437 back;
    std::string u, r;
    there.feed(stream, u);
    back.feed(u, r);
    const std::string want = ends_on_lone_iac(stream) ? stream.substr(0, stream.size() - 1) : stream;
    FUZZ_CHECK(r == want, "CP437 to UTF-8 and back changed the stream");
    return 0;
}
