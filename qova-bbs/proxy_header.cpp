/*
 * Parses a PROXY protocol version 2 header that may arrive in pieces of any size. feed() adds
 * bytes to header_ and runs check() after each addition; check() looks at how many bytes there are
 * and either waits, refuses or finishes. Each field is judged at the length where it becomes
 * complete, so check() must see each of the first 16 lengths in turn. take_addresses() fills
 * source_ once the body is whole, and Done and Refused are final.
 */
#include "proxy_header.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstring>
#include <utility>

namespace {

constexpr char kSignature[] = "\r\n\r\n\0\r\nQUIT\n";
// The signature holds a zero byte, so strlen would stop at 4; the array's size less its terminator
// gives the full 12.
constexpr size_t kSignatureSize = sizeof kSignature - 1;
// Signature, version and command, family and protocol, and the length.
constexpr size_t kFixedSize = 16;
// What version 1 starts with.
constexpr std::string_view kVersion1("PROXY ");

constexpr unsigned char kCommandLocal = 0x0;
constexpr unsigned char kCommandProxy = 0x1;
constexpr unsigned char kTcpOverIpv4 = 0x11;
constexpr unsigned char kTcpOverIpv6 = 0x21;
// Source address, destination address, source port, destination port.
constexpr size_t kIpv4Block = 4 + 4 + 2 + 2;
constexpr size_t kIpv6Block = 16 + 16 + 2 + 2;

// Two digits even for small values: command 2 reads "0x02".
std::string hex(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value & 0xFF);
    return text;
}

}  // namespace

ProxyHeaderStatus ProxyHeader::feed(std::string_view bytes) {
    // Up to the length the header is checked a byte at a time, so that the
    // reason does not depend on how the bytes were split; then its body is
    // taken whole and nothing past it.
    while (!bytes.empty() && status_ == ProxyHeaderStatus::NeedMore) {
        // size_ is still 0 during the fixed part, hence the single bytes. Afterwards the
        // difference cannot be 0, as a header complete at 16 bytes is already Done. With 12 bytes
        // announced, size_ is 28 and 12 are wanted.
        const size_t want = header_.size() < kFixedSize ? 1 : size_ - header_.size();
        const size_t take = want < bytes.size() ? want : bytes.size();
        header_.append(bytes.substr(0, take));
        bytes.remove_prefix(take);
        check();
    }
    // This also runs when the header was Done before the call, which is how later data is
    // collected.
    if (status_ == ProxyHeaderStatus::Done) rest_.append(bytes);
    return status_;
}

std::string ProxyHeader::take_rest() {
    std::string rest;
    rest.swap(rest_);
    return rest;
}

void ProxyHeader::refuse(std::string reason) {
    status_ = ProxyHeaderStatus::Refused;
    reason_ = std::move(reason);
}

void ProxyHeader::check() {
    const size_t n = header_.size();
    auto byte = [this](size_t i) { return static_cast<unsigned char>(header_[i]); };
    // "GET" is refused at its first byte, while "P" could still begin version 1 and waits. "PROXY
    // " gets its own reason at six bytes; "PROXYT" gets the general one.
    if (n <= kSignatureSize) {
        if (header_.compare(0, n, kSignature, n) == 0) return;
        // Not version 2; wait to tell the text of version 1 from other bytes.
        if (n < kVersion1.size() && kVersion1.starts_with(header_)) return;
        if (header_ == kVersion1) return refuse("PROXY protocol v1 is not accepted; set send-proxy-v2");
        return refuse("not a PROXY protocol v2 header");
    }
    // The high half of this byte is the version and the low half the command: 0x21 is version 2
    // with PROXY.
    if (n == kSignatureSize + 1) {
        const unsigned version = byte(12) >> 4, command = byte(12) & 0x0F;
        if (version != 2) return refuse("the header's version is " + std::to_string(version) + ", not 2");
        if (command != kCommandLocal && command != kCommandProxy)
            return refuse("unknown command " + hex(command) + " in the header");
        return;
    }
    const bool proxy = (byte(12) & 0x0F) == kCommandProxy;
    if (n == kSignatureSize + 2) {
        // LOCAL ignores the family: the connection's own addresses stand.
        if (proxy && byte(13) != kTcpOverIpv4 && byte(13) != kTcpOverIpv6)
            return refuse("unsupported address family " + hex(byte(13)) + "; only TCP over IPv4 or IPv6 is taken");
        return;
    }
    // Half of the length has arrived; the other byte is needed before it means anything.
    if (n == kFixedSize - 1) return;
    if (n == kFixedSize) {
        // High byte first: 0x02 0x19 is 537, one more than the limit.
        const size_t length = size_t(byte(14)) << 8 | byte(15);
        if (length > kProxyHeaderBodyMax)
            return refuse("the header says " + std::to_string(length) + " bytes follow, more than " +
                          std::to_string(kProxyHeaderBodyMax));
        // Under LOCAL the family may be anything and block means nothing, so the test below
        // applies to PROXY alone.
        const size_t block = byte(13) == kTcpOverIpv4 ? kIpv4Block : kIpv6Block;
        if (proxy && length < block)
            return refuse("the header says " + std::to_string(length) + " bytes follow, too few for its addresses");
        size_ = kFixedSize + length;
    }
    // A LOCAL header announcing 0 bytes has size_ 16 and passes here at once.
    if (n < size_) return;
    if (proxy) take_addresses();
    status_ = ProxyHeaderStatus::Done;
}

// Needs the whole body and relies on check() having refused a length too short for the family. The
// port offsets skip both addresses: 2 * 4 = 8 for IPv4, 2 * 16 = 32 for IPv6.
void ProxyHeader::take_addresses() {
    const char* block = header_.data() + kFixedSize;
    if (static_cast<unsigned char>(header_[13]) == kTcpOverIpv4) {
        sockaddr_in in{};
        in.sin_family = AF_INET;
        std::memcpy(&in.sin_addr, block, 4);
        std::memcpy(&in.sin_port, block + 8, 2);  // both in network order
        std::memcpy(&source_, &in, sizeof in);
    } else {
        sockaddr_in6 in6{};
        in6.sin6_family = AF_INET6;
        std::memcpy(&in6.sin6_addr, block, 16);
        std::memcpy(&in6.sin6_port, block + 32, 2);
        std::memcpy(&source_, &in6, sizeof in6);
    }
}

std::string address_text(const sockaddr_storage& address) {
    char host[INET6_ADDRSTRLEN] = "";
    if (address.ss_family == AF_INET) {
        sockaddr_in in;
        std::memcpy(&in, &address, sizeof in);
        inet_ntop(AF_INET, &in.sin_addr, host, sizeof host);
        return std::string(host) + ":" + std::to_string(ntohs(in.sin_port));
    }
    if (address.ss_family == AF_INET6) {
        sockaddr_in6 in6;
        std::memcpy(&in6, &address, sizeof in6);
        inet_ntop(AF_INET6, &in6.sin6_addr, host, sizeof host);
        return "[" + std::string(host) + "]:" + std::to_string(ntohs(in6.sin6_port));
    }
    // source() after a LOCAL header is AF_UNSPEC and ends up here.
    return "";
}
