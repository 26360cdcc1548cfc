#pragma once
// The PROXY protocol version 2 header that a proxy in front of the door
// server (HAProxy with send-proxy-v2) puts at the start of each connection.
// Read as it arrives, it gives the caller's real address and hands back the
// bytes that came after it. Only the binary version 2 is taken: the text of
// version 1 is refused with a reason that says what to set instead.
#include <sys/socket.h>

#include <cstddef>
#include <string>
#include <string_view>

// The most bytes of addresses and TLVs a header may announce. A TCP over
// IPv6 block is 36 of them, which leaves room for the usual TLVs; a longer
// header is refused at once rather than waited for.
constexpr size_t kProxyHeaderBodyMax = 536;

enum class ProxyHeaderStatus { NeedMore, Done, Refused };

// Takes the signature, version 2, the command LOCAL (the proxy's own check:
// the connection's addresses stand, whatever the family) or PROXY with TCP
// over IPv4 or IPv6. TLVs after the addresses are skipped unread.
class ProxyHeader {
public:
    // Takes the connection's next bytes, split anywhere. Once Done, later
    // bytes are kept for take_rest(); once Refused, they are ignored.
    ProxyHeaderStatus feed(std::string_view bytes);
    ProxyHeaderStatus status() const { return status_; }
    // Why the header was refused, in one line; "" unless Refused.
    const std::string& reason() const { return reason_; }
    // True once Done with a PROXY header; false for LOCAL, where the
    // connection's own addresses stand.
    bool has_source() const { return source_.ss_family != AF_UNSPEC; }
    // The caller's address and port (AF_INET or AF_INET6); AF_UNSPEC
    // without one.
    const sockaddr_storage& source() const { return source_; }
    // The bytes that came after the header (the caller's first data),
    // handed over once; "" before Done.
    std::string take_rest();

private:
    void check();
    void take_addresses();
    void refuse(std::string reason);

    ProxyHeaderStatus status_ = ProxyHeaderStatus::NeedMore;
    std::string header_;  // the header so far, never more than it announced
    size_t size_ = 0;     // the whole header's size, once its length is known
    sockaddr_storage source_{};
    std::string reason_;
    std::string rest_;
};

// "203.0.113.7:51234" for AF_INET, "[2001:db8::1]:51234" for AF_INET6; ""
// for any other family.
std::string address_text(const sockaddr_storage& address);
