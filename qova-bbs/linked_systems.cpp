/*
 * Decides which linked system an rlogin request comes from and which doors that system's callers
 * may use. find_linked_system() narrows the configured systems to those whose address patterns fit
 * the caller, then tries their secrets in configuration order, going through the cached matches of
 * all of them before the first full check. The first match wins; with none, system stays below
 * zero and reason holds the text for the log.
 */
#include "linked_systems.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <vector>

namespace {

// The address's bytes (4 or 16), IPv4-mapped IPv6 taken as IPv4.
std::string address_bytes(const sockaddr_storage& a) {
    if (a.ss_family == AF_INET) {
        auto* in = reinterpret_cast<const sockaddr_in*>(&a);
        return std::string(reinterpret_cast<const char*>(&in->sin_addr), 4);
    }
    // The empty string matches no pattern in address_in(), as its size is neither 4 nor 16.
    if (a.ss_family != AF_INET6) return "";
    auto* in6 = reinterpret_cast<const sockaddr_in6*>(&a);
    const auto* b = reinterpret_cast<const char*>(&in6->sin6_addr);
    if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) return std::string(b + 12, 4);
    return std::string(b, 16);
}

}  // namespace

bool address_in(const sockaddr_storage& address, const std::string& pattern) {
    const std::string have = address_bytes(address);
    std::string text = pattern;
    int prefix = -1;
    if (size_t slash = pattern.find('/'); slash != std::string::npos) {
        text = pattern.substr(0, slash);
        prefix = std::atoi(pattern.c_str() + slash + 1);
    }
    unsigned char want[16];
    size_t size = 0;
    if (inet_pton(AF_INET, text.c_str(), want) == 1) size = 4;
    else if (inet_pton(AF_INET6, text.c_str(), want) == 1) size = 16;
    if (size == 16 && IN6_IS_ADDR_V4MAPPED(reinterpret_cast<in6_addr*>(want))) {
        std::memmove(want, want + 12, 4);
        size = 4;
        if (prefix >= 0) prefix -= 96;
    }
    if (size == 0 || have.size() != size) return false;
    const int bits = prefix < 0 ? int(size * 8) : prefix;
    if (bits < 0 || bits > int(size * 8)) return false;
    for (int i = 0; i < bits; ++i) {
        // Bits count from the top of each byte. For a /12, bits 8 to 11 test byte 1 with masks
        // 0x80 down to 0x10, and its lower half is not compared.
        const int byte = i / 8, mask = 0x80 >> (i % 8);
        if ((static_cast<unsigned char>(have[size_t(byte)]) & mask) != (want[byte] & mask)) return false;
    }
    return true;
}

SystemMatch find_linked_system(const ServerConfig& config, const sockaddr_storage& address, const std::string& field1,
                               const std::string& field2, SecretChecks& checks, int64_t now_ms) {
    SystemMatch m;
    std::vector<size_t> here;
    for (size_t i = 0; i < config.systems.size(); ++i)
        for (const std::string& pattern : config.systems[i].addresses)
            if (address_in(address, pattern)) {
                // One fitting pattern is enough; going on could list the system twice and check
                // its secret twice.
                here.push_back(i);
                break;
            }
    if (here.empty()) {
        m.reason = "is at no linked system's address";
        return m;
    }
    auto secret_of = [&](const LinkedSystem& s) -> const std::string& {
        return s.order == FieldOrder::NameFirst ? field2 : field1;
    };
    // A secret seen before costs a digest per system here, never a full check.
    for (size_t i : here)
        if (checks.cached_match(secret_of(config.systems[i]), config.systems[i].secret_hash)) {
            m.system = int(i);
            return m;
        }
    // An IPv6 source is counted by its /64, which one machine usually holds whole.
    std::string source = address_bytes(address);
    if (source.size() == 16) source.resize(8);
    for (size_t i : here) {
        const SecretChecks::Full r = checks.full_check(secret_of(config.systems[i]), config.systems[i].secret_hash,
                                                       source, now_ms);
        if (r == SecretChecks::Full::Match) {
            m.system = int(i);
            return m;
        }
        if (r == SecretChecks::Full::Limited) break;
    }
    m.reason = "sent a secret no linked system at its address has";
    return m;
}

std::string linked_caller_name(const std::string& name, const LinkedSystem& system) { return name + "@" + system.tag; }

bool system_may_use(const LinkedSystem& system, const DoorEntry& door) {
    // An empty list means every door, just as "*" does.
    if (system.doors.empty()) return true;
    for (const std::string& d : system.doors)
        if (d == "*" || d == door.name) return true;
    return false;
}
