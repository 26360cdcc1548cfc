// The door server's PROXY v2 header reader over any bytes at the start of a
// connection: fed whole, byte by byte and in chunks the input chooses, it
// ends the same way. A header it takes has the signature, version 2, a
// known command, TCP over IPv4 or IPv6 for PROXY and a length within the
// limit; the address is the one at the header's source place, and every
// byte past the announced length comes back. Nothing is handed back
// otherwise, and it waits only while the stream is shorter than the header.
// The input may begin with the signature given, so most runs get past it.
#include <fuzzer/FuzzedDataProvider.h>
#include <netinet/in.h>

#include <cstring>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "proxy_header.h"

namespace {

const std::string kSignature("\r\n\r\n\0\r\nQUIT\n", 12);

struct Outcome {
    ProxyHeaderStatus status;
    std::string reason;
    bool has_source;
    std::string source, rest;
    sockaddr_storage address;
    bool operator==(const Outcome& o) const {
        return status == o.status && reason == o.reason && has_source == o.has_source && source == o.source &&
               rest == o.rest;
    }
};

Outcome read_header(const std::vector<std::string>& reads) {
    ProxyHeader h;
    for (const std::string& r : reads) h.feed(r);
    return {h.status(), h.reason(), h.has_source(), address_text(h.source()), h.take_rest(), h.source()};
}

unsigned byte(const std::string& s, size_t i) { return static_cast<unsigned char>(s[i]); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const bool signed_start = in.ConsumeBool();
    const Pieces pieces = take_pieces(in, signed_start ? std::string(kSignature) : std::string());
    const std::vector<std::string>& chunks = pieces.chunks;
    const std::string& stream = pieces.stream;
    const std::vector<std::string>& bytes = pieces.bytes;

    const Outcome whole = read_header({stream});
    FUZZ_CHECK(whole == read_header(bytes), "byte by byte differs from whole");
    FUZZ_CHECK(whole == read_header(chunks), "chunked differs from whole");

    const size_t length = stream.size() >= 16 ? byte(stream, 14) << 8 | byte(stream, 15) : 0;
    switch (whole.status) {
        case ProxyHeaderStatus::Done: {
            FUZZ_CHECK(stream.starts_with(kSignature), "taken without the signature");
            FUZZ_CHECK(byte(stream, 12) >> 4 == 2, "taken with another version");
            const unsigned command = byte(stream, 12) & 0x0F, family = byte(stream, 13);
            FUZZ_CHECK(command <= 1, "taken with an unknown command");
            FUZZ_CHECK(length <= kProxyHeaderBodyMax, "taken past the length limit");
            FUZZ_CHECK(whole.rest == stream.substr(16 + length), "bytes after the header lost or changed");
            FUZZ_CHECK(whole.reason.empty(), "a reason for a header taken");
            FUZZ_CHECK(whole.has_source == (command == 1), "a source for LOCAL, or none for PROXY");
            if (command == 0) break;
            FUZZ_CHECK(family == 0x11 || family == 0x21, "PROXY taken with another family");
            if (family == 0x11) {
                FUZZ_CHECK(length >= 12, "IPv4 taken from too few bytes");
                const std::string want = std::to_string(byte(stream, 16)) + "." + std::to_string(byte(stream, 17)) +
                                         "." + std::to_string(byte(stream, 18)) + "." +
                                         std::to_string(byte(stream, 19)) + ":" +
                                         std::to_string(byte(stream, 24) << 8 | byte(stream, 25));
                FUZZ_CHECK(whole.source == want, "IPv4 source is not the header's");
            } else {
                FUZZ_CHECK(length >= 36, "IPv6 taken from too few bytes");
                sockaddr_in6 in6;
                std::memcpy(&in6, &whole.address, sizeof in6);
                FUZZ_CHECK(in6.sin6_family == AF_INET6 && std::memcmp(&in6.sin6_addr, stream.data() + 16, 16) == 0 &&
                               std::memcmp(&in6.sin6_port, stream.data() + 48, 2) == 0,
                           "IPv6 source is not the header's");
                FUZZ_CHECK(whole.source.starts_with("[") &&
                               whole.source.ends_with("]:" + std::to_string(byte(stream, 48) << 8 | byte(stream, 49))),
                           "IPv6 text is not bracketed with its port");
            }
            break;
        }
        case ProxyHeaderStatus::Refused:
            FUZZ_CHECK(!whole.reason.empty() && whole.reason.find_first_of("\r\n") == std::string::npos,
                       "a refusal without a one-line reason");
            FUZZ_CHECK(whole.rest.empty() && !whole.has_source, "a refusal hands something back");
            break;
        case ProxyHeaderStatus::NeedMore:
            FUZZ_CHECK(stream.size() < 16 || stream.size() < 16 + length, "the whole header came and still waiting");
            FUZZ_CHECK(whole.rest.empty() && !whole.has_source && whole.reason.empty(), "waiting with a result");
            break;
    }
    return 0;
}
