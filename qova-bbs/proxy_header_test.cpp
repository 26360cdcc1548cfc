/*
 * Runs hand-built headers through ProxyHeader and checks the status, address, reason and leftover
 * bytes. header() builds the bytes and splits() cuts them up; the accepting and refusing tests
 * feed every division of each case to a fresh parser and expect the same result, since the outcome
 * must not depend on how the network splits the data. The waiting test uses cuts of its own to
 * look at the state between reads.
 */
#include "proxy_header.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// The s suffix keeps the zero byte and what follows it; built from a plain literal, the string
// would end after four bytes.
const std::string kSignature = "\r\n\r\n\0\r\nQUIT\n"s;

// A version 2 header: the command byte, the family byte, then `body`, its
// length as the header announces it unless `length` says otherwise.
std::string header(unsigned char command, unsigned char family, const std::string& body, int length = -1) {
    // A `length` of its own lets a header announce what it does not carry, such as 537 bytes with
    // an empty body. It is written high byte first, as the parser reads it.
    const size_t n = length < 0 ? body.size() : size_t(length);
    return kSignature + char(command) + char(family) + char(n >> 8) + char(n & 0xFF) + body;
}

// Source 203.0.113.7:51234, destination 198.51.100.1:2323.
const std::string kIpv4Block = "\xCB\x00\x71\x07\xC6\x33\x64\x01\xC8\x22\x09\x13"s;
// Source [2001:db8::1]:51234, destination [2001:db8::2]:2323.
const std::string kIpv6Block = "\x20\x01\x0D\xB8"s + std::string(11, '\0') + "\x01" "\x20\x01\x0D\xB8"s +
                               std::string(11, '\0') + "\x02\xC8\x22\x09\x13"s;
// A NOOP TLV and an ALPN TLV, as a proxy may add after the addresses.
const std::string kTlvs = "\x04\x00\x03pad\x01\x00\x08telnet/1"s;

// The ways to deliver `bytes`: whole, one byte per read, and cut in two at each place. "abc" gives
// {abc}, {a, b, c}, {a, bc} and {ab, c}.
std::vector<std::vector<std::string>> splits(const std::string& bytes) {
    std::vector<std::vector<std::string>> out{{bytes}, {}};
    for (char c : bytes) out[1].emplace_back(1, c);
    for (size_t cut = 1; cut < bytes.size(); ++cut) out.push_back({bytes.substr(0, cut), bytes.substr(cut)});
    return out;
}

TEST(ProxyHeader, GivesTheCallersAddressHoweverItIsSplit) {
    // The limit case fills the 36 bytes of IPv6 addresses up to 536, the longest body accepted.
    // The LOCAL cases must report no source even when they carry a complete address block.
    const struct {
        const char* name;
        std::string bytes;
        const char* source;  // "" for LOCAL
    } cases[] = {
        {"TCP over IPv4", header(0x21, 0x11, kIpv4Block), "203.0.113.7:51234"},
        {"TCP over IPv6", header(0x21, 0x21, kIpv6Block), "[2001:db8::1]:51234"},
        {"TLVs skipped", header(0x21, 0x11, kIpv4Block + kTlvs), "203.0.113.7:51234"},
        {"at the length limit", header(0x21, 0x21, kIpv6Block + std::string(536 - 36, 'T')), "[2001:db8::1]:51234"},
        // The proxy's own health check: the connection's addresses stand.
        {"LOCAL", header(0x20, 0x00, ""), ""},
        {"LOCAL with addresses", header(0x20, 0x11, kIpv4Block), ""},
        {"LOCAL over a UNIX socket", header(0x20, 0x31, std::string(216, 'u')), ""},
    };
    // The caller's first data, which may come in the same read.
    const std::string data = "\0\xFF\r\nQUIT\n"s;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The caller's data is cut along with the header, so some cuts fall inside the header, one
        // exactly at its end and others in the data. That data repeats the signature's last bytes,
        // which must come back unchanged.
        for (const auto& reads : splits(c.bytes + data)) {
            ProxyHeader h;
            for (const std::string& r : reads) h.feed(r);
            ASSERT_EQ(ProxyHeaderStatus::Done, h.status()) << h.reason();
            // An empty expected source stands for LOCAL, where has_source() must be false.
            EXPECT_EQ(*c.source != '\0', h.has_source());
            EXPECT_EQ(c.source, address_text(h.source()));
            EXPECT_EQ(data, h.take_rest());
        }
    }
}

TEST(ProxyHeader, WaitsForTheWholeHeader) {
    const std::string whole = header(0x21, 0x11, kIpv4Block + kTlvs);
    ProxyHeader h;
    EXPECT_EQ(ProxyHeaderStatus::NeedMore, h.feed(""));
    // One byte short, with only the TLVs unfinished: the address block is complete, yet no source
    // may show before the header is Done.
    EXPECT_EQ(ProxyHeaderStatus::NeedMore, h.feed(whole.substr(0, whole.size() - 1)));
    EXPECT_FALSE(h.has_source());
    EXPECT_EQ("", h.take_rest());
    EXPECT_EQ(ProxyHeaderStatus::Done, h.feed(whole.substr(whole.size() - 1)));
    // Data fed after Done is kept without changing the status, and the second take_rest() finds
    // nothing because the first emptied it.
    EXPECT_EQ(ProxyHeaderStatus::Done, h.feed("later"));
    EXPECT_EQ("later", h.take_rest());
    EXPECT_EQ("", h.take_rest());
}

TEST(ProxyHeader, RefusesAnythingElse) {
    // Together the cases reach each refusal in check(), in the order it makes them: other text,
    // version, command, family, then a length too large or too small. The lower-case signature
    // differs only from its eighth byte on.
    const struct {
        std::string bytes;
        const char* reason;
    } cases[] = {
        {"PROXY TCP4 203.0.113.7 198.51.100.1 51234 2323\r\n", "PROXY protocol v1 is not accepted; set send-proxy-v2"},
        {"PROXY UNKNOWN\r\n", "PROXY protocol v1 is not accepted; set send-proxy-v2"},
        {"PROXYTCP4", "not a PROXY protocol v2 header"},
        {"GET / HTTP/1.1\r\n", "not a PROXY protocol v2 header"},
        {"\0a\0b\0ansi/9600\0"s, "not a PROXY protocol v2 header"},  // an rlogin caller on the wrong port
        {"\r\n\r\n\0\r\nquit\n"s, "not a PROXY protocol v2 header"},
        {header(0x11, 0x11, kIpv4Block), "the header's version is 1, not 2"},
        {header(0x31, 0x11, kIpv4Block), "the header's version is 3, not 2"},
        {header(0x22, 0x11, kIpv4Block), "unknown command 0x02 in the header"},
        {header(0x21, 0x00, ""), "unsupported address family 0x00; only TCP over IPv4 or IPv6 is taken"},
        {header(0x21, 0x12, kIpv4Block), "unsupported address family 0x12; only TCP over IPv4 or IPv6 is taken"},
        {header(0x21, 0x31, std::string(216, 'u')),
         "unsupported address family 0x31; only TCP over IPv4 or IPv6 is taken"},
        // Refused from the length alone: the body is not waited for.
        {header(0x21, 0x11, "", 537), "the header says 537 bytes follow, more than 536"},
        {header(0x20, 0x00, "", 65535), "the header says 65535 bytes follow, more than 536"},
        {header(0x21, 0x11, kIpv4Block.substr(0, 8)), "the header says 8 bytes follow, too few for its addresses"},
        {header(0x21, 0x21, kIpv4Block), "the header says 12 bytes follow, too few for its addresses"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        for (const auto& reads : splits(c.bytes)) {
            ProxyHeader h;
            // The loop does not stop at the refusal, so in many divisions more reads follow it;
            // they must not replace the first reason.
            for (const std::string& r : reads) h.feed(r);
            EXPECT_EQ(ProxyHeaderStatus::Refused, h.status());
            EXPECT_EQ(c.reason, h.reason());
            EXPECT_FALSE(h.has_source());
            // A valid header cannot revive a refused connection, and its bytes must not turn up as
            // the caller's data either.
            EXPECT_EQ(ProxyHeaderStatus::Refused, h.feed(header(0x21, 0x11, kIpv4Block)));
            EXPECT_EQ("", h.take_rest());
        }
    }
}

}  // namespace
