#pragma once
// Checking linked systems' secrets in a running server. The full check of a
// stored hash (crypt(3), yescrypt on Debian 12) costs 25 to 50 ms of CPU on
// the server's one thread, so a linked BBS sending its callers would hold up
// everyone else that long per caller. Once a secret has matched a stored hash,
// the server remembers a keyed fast digest of it (SHA-256-crypt with 1,000
// rounds and a salt drawn from the kernel at start: under a millisecond),
// in memory only, under that stored hash; the next caller whose secret gives
// the same digest is let in at that cost. Any other secret gets the full
// check, and full checks from one source address are limited to
// kFullChecksPerSecond in any second: past that the caller is refused at
// once, with no check, as for a wrong secret.
#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>

// Full checks one source address (IPv4, or an IPv6 /64) may cause in any one second.
constexpr int kFullChecksPerSecond = 4;

class SecretChecks {
public:
    enum class Full { Match, NoMatch, Limited };

    SecretChecks();

    // The checks of the running server.
    static SecretChecks& process();

    // Whether `secret` gives the digest remembered for `hash`: false when
    // none is (the full check has not matched `hash` yet) or it differs.
    bool cached_match(const std::string& secret, const std::string& hash) const;
    // The full check of `secret` against `hash`, counted against `source`
    // (the caller's address, as bytes); Limited, with nothing checked, once
    // that source has had its checks of the last second. A match is
    // remembered for cached_match.
    Full full_check(const std::string& secret, const std::string& hash, const std::string& source, int64_t now_ms);

private:
    std::string digest(const std::string& secret) const;
    bool take_check(const std::string& source, int64_t now_ms);

    std::string setting_;  // "$5$rounds=1000$<salt>$"; empty: nothing is remembered
    std::unordered_map<std::string, std::string> digests_;  // stored hash -> digest of its secret
    // Per source, the times of its latest full checks, oldest first.
    std::unordered_map<std::string, std::array<int64_t, kFullChecksPerSecond>> recent_;
};
