#include "secret_checks.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <string>

#include "linked_systems.h"
#include "secret.h"

namespace {

sockaddr_storage address(const char* ip) {
    sockaddr_storage a{};
    if (inet_pton(AF_INET, ip, &reinterpret_cast<sockaddr_in*>(&a)->sin_addr) == 1) {
        a.ss_family = AF_INET;
    } else {
        a.ss_family = AF_INET6;
        inet_pton(AF_INET6, ip, &reinterpret_cast<sockaddr_in6*>(&a)->sin6_addr);
    }
    return a;
}

LinkedSystem linked(const char* name, const std::string& hash, std::vector<std::string> addresses) {
    LinkedSystem s;
    s.name = name;
    s.tag = name;
    s.addresses = std::move(addresses);
    s.secret_hash = hash;
    return s;
}

// Who a request with `secret` (name first) from `ip` at `now` comes from: a
// system's name, or the refusal's reason.
std::string who(const ServerConfig& cfg, SecretChecks& checks, const char* ip, const std::string& secret,
                int64_t now) {
    const SystemMatch m = find_linked_system(cfg, address(ip), "John", secret, checks, now);
    return m.system >= 0 ? cfg.systems[size_t(m.system)].name : m.reason;
}

const char kWrong[] = "sent a secret no linked system at its address has";

TEST(SecretChecks, OnlyTheSecretThatMatchedIsRememberedAndOnlyForItsHash) {
    const std::string hash = hash_secret("s3cret");
    SecretChecks checks;
    EXPECT_FALSE(checks.cached_match("s3cret", hash)) << "nothing before a full check matched";
    EXPECT_EQ(SecretChecks::Full::NoMatch, checks.full_check("s3cre", hash, "a", 0));
    EXPECT_FALSE(checks.cached_match("s3cre", hash)) << "a secret that did not match is not remembered";
    EXPECT_EQ(SecretChecks::Full::Match, checks.full_check("s3cret", hash, "a", 0));
    EXPECT_TRUE(checks.cached_match("s3cret", hash));
    for (const std::string other : {"", "s3cre", "s3cret ", "S3cret", "s3cret\n"}) {
        SCOPED_TRACE(other);
        EXPECT_FALSE(checks.cached_match(other, hash));
    }
    EXPECT_FALSE(checks.cached_match(std::string("s3cret\0x", 8), hash)) << "a NUL never cuts a secret short";
    // The configuration now holds another hash for the system, say of a new
    // secret: the old secret is checked in full against it, and fails.
    const std::string changed = hash_secret("n3w");
    EXPECT_FALSE(checks.cached_match("s3cret", changed));
    EXPECT_EQ(SecretChecks::Full::NoMatch, checks.full_check("s3cret", changed, "a", 0));
    EXPECT_EQ(SecretChecks::Full::Match, checks.full_check("n3w", changed, "a", 0));
    EXPECT_TRUE(checks.cached_match("n3w", changed));
    EXPECT_FALSE(checks.cached_match("n3w", hash));

    // Another server process draws another key: its digests are its own.
    SecretChecks other;
    EXPECT_FALSE(other.cached_match("s3cret", hash));
}

TEST(SecretChecks, FullChecksAreLimitedPerSourceInAnyOneSecond) {
    const std::string hash = hash_secret("s3cret");
    SecretChecks checks;
    for (int i = 0; i < kFullChecksPerSecond; ++i)
        EXPECT_EQ(SecretChecks::Full::NoMatch, checks.full_check("guess", hash, "a", 1000 + i * 100)) << i;
    EXPECT_EQ(SecretChecks::Full::Limited, checks.full_check("s3cret", hash, "a", 1500))
        << "even the right secret is not checked past the limit";
    EXPECT_FALSE(checks.cached_match("s3cret", hash)) << "nor remembered";
    EXPECT_EQ(SecretChecks::Full::NoMatch, checks.full_check("guess", hash, "b", 1500)) << "another source";
    EXPECT_EQ(SecretChecks::Full::Limited, checks.full_check("s3cret", hash, "a", 1999));
    EXPECT_EQ(SecretChecks::Full::Match, checks.full_check("s3cret", hash, "a", 2000))
        << "a second after the oldest check";
    EXPECT_EQ(SecretChecks::Full::Limited, checks.full_check("s3cret", hash, "a", 2050))
        << "the second oldest was at 1100";
}

// Two systems behind one address (both through a tunnel on this machine),
// a caller of each, guesses, and sources that share a budget.
TEST(SecretChecks, ARememberedSecretGetsInWhereFullChecksAreSpent) {
    ServerConfig cfg;
    cfg.systems = {linked("East", hash_secret("east"), {"127.0.0.0/8", "2001:db8::/48"}),
                   linked("West", hash_secret("west"), {"127.0.0.0/8", "2001:db8::/48"})};
    SecretChecks checks;
    // West's first caller costs East's full check and West's own.
    EXPECT_EQ("West", who(cfg, checks, "127.0.0.1", "west", 0));
    // A guess costs both full checks again: 4 of 4 spent.
    EXPECT_EQ(kWrong, who(cfg, checks, "127.0.0.1", "guess", 10));
    EXPECT_EQ("West", who(cfg, checks, "127.0.0.1", "west", 20)) << "remembered: no full check needed";
    EXPECT_EQ(kWrong, who(cfg, checks, "127.0.0.1", "east", 30)) << "East's first needs a check, refused unchecked";
    EXPECT_EQ("is at no linked system's address", who(cfg, checks, "10.0.0.1", "east", 30));
    EXPECT_EQ("East", who(cfg, checks, "127.0.0.2", "east", 30)) << "another address, budget of its own";
    EXPECT_EQ("East", who(cfg, checks, "127.0.0.1", "east", 40)) << "now remembered";

    // IPv6 sources are counted by their /64.
    SecretChecks v6;
    EXPECT_EQ(kWrong, who(cfg, v6, "2001:db8::1", "guess", 0));
    EXPECT_EQ(kWrong, who(cfg, v6, "2001:db8::2", "guess", 0));
    EXPECT_EQ(kWrong, who(cfg, v6, "2001:db8::3", "east", 0)) << "the same /64: spent";
    EXPECT_EQ("East", who(cfg, v6, "2001:db8:0:1::1", "east", 0)) << "another /64";
    EXPECT_EQ("East", who(cfg, v6, "2001:db8::3", "east", 0)) << "now remembered";
}

}  // namespace
