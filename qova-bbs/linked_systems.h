#pragma once
// Which linked BBS an rlogin caller comes from: the system whose addresses
// hold the connection's source and whose secret the request carries. A
// caller's name in the door is their name at home and the system's tag,
// "John@EXBBS", so two systems' Johns are two players.
#include <sys/socket.h>

#include <cstdint>
#include <string>

#include "secret_checks.h"
#include "server_config.h"

// Whether `address` lies in `pattern`: an IPv4 or IPv6 address, or a CIDR
// range ("192.0.2.0/24"). An IPv4 address mapped into IPv6 ("::ffff:…")
// is compared as the IPv4 address it is.
bool address_in(const sockaddr_storage& address, const std::string& pattern);

struct SystemMatch {
    int system = -1;     // index into ServerConfig::systems; -1 when none matched
    std::string reason;  // for the log when none did
};

// The linked system that `address` and an rlogin request's two user fields
// belong to: one whose addresses hold `address` and whose secret is in the
// field its order puts it in. The systems at the address are first tried
// against the digests `checks` remembers, and only then with full checks,
// which `checks` limits per source (an IPv6 address by its /64): past the
// limit the request is refused unchecked, with the wrong secret's reason.
SystemMatch find_linked_system(const ServerConfig& config, const sockaddr_storage& address, const std::string& field1,
                               const std::string& field2, SecretChecks& checks, int64_t now_ms);

// The caller's name in the door: "name@TAG".
std::string linked_caller_name(const std::string& name, const LinkedSystem& system);

// Whether `system` may use door `door` of the configuration.
bool system_may_use(const LinkedSystem& system, const DoorEntry& door);
