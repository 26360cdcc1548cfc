/*
 * Answers whether a secret matches a stored hash, by a quick digest or by the slow check. The salt
 * is drawn once per object, so its digests can be compared only with each other. A full check
 * first takes a place among its source's recent times, then hashes, and on a match stores the
 * digest that cached_match() looks up.
 */
#include "secret_checks.h"

#include <sys/random.h>

#include <algorithm>
#include <limits>

#include "secret.h"

namespace {

// Sources whose checks are all older than a second are forgotten once more
// than this many are remembered.
constexpr size_t kSourcesKept = 256;

// 16 characters of crypt(3)'s salt alphabet from 12 random bytes; "" when
// the kernel gives none.
std::string random_salt() {
    static const char alphabet[] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    unsigned char bytes[12];
    size_t got = 0;
    while (got < sizeof bytes) {
        // The kernel may give fewer bytes than asked, so the loop goes on from where it stopped.
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n <= 0) return "";
        got += size_t(n);
    }
    std::string salt;
    for (size_t i = 0; i < sizeof bytes; i += 3) {
        // Three bytes make 24 bits, cut into four 6-bit indexes: 12 bytes give 16 characters.
        const unsigned v = unsigned(bytes[i]) << 16 | unsigned(bytes[i + 1]) << 8 | bytes[i + 2];
        for (int shift = 18; shift >= 0; shift -= 6) salt += alphabet[(v >> shift) & 63];
    }
    return salt;
}

}  // namespace

SecretChecks::SecretChecks() {
    const std::string salt = random_salt();
    if (!salt.empty()) setting_ = "$5$rounds=1000$" + salt + "$";
}

SecretChecks& SecretChecks::process() {
    static SecretChecks checks;
    return checks;
}

std::string SecretChecks::digest(const std::string& secret) const {
    return setting_.empty() ? std::string() : crypt_with(secret, setting_);
}

bool SecretChecks::cached_match(const std::string& secret, const std::string& hash) const {
    const auto it = digests_.find(hash);
    if (it == digests_.end()) return false;
    const std::string d = digest(secret);
    return !d.empty() && equal_in_constant_time(d, it->second);
}

bool SecretChecks::take_check(const std::string& source, int64_t now_ms) {
    if (recent_.size() > kSourcesKept)
        std::erase_if(recent_, [&](const auto& e) { return now_ms - e.second.back() >= 1000; });
    auto [it, added] = recent_.try_emplace(source);
    auto& times = it->second;
    // Long ago, yet far enough from the smallest value that subtracting it from the time does not
    // overflow.
    if (added) times.fill(std::numeric_limits<int64_t>::min() / 2);
    // The front is the oldest of four: after checks at 0, 100, 200 and 300 ms, one at 999 is
    // refused and one at 1000 passes. A refusal records no time, so it does not lengthen the wait.
    if (now_ms - times.front() < 1000) return false;
    std::rotate(times.begin(), times.begin() + 1, times.end());
    times.back() = now_ms;
    return true;
}

SecretChecks::Full SecretChecks::full_check(const std::string& secret, const std::string& hash,
                                            const std::string& source, int64_t now_ms) {
    if (!take_check(source, now_ms)) return Full::Limited;
    if (!secret_matches(secret, hash)) return Full::NoMatch;
    const std::string d = digest(secret);
    if (!d.empty()) digests_[hash] = d;
    return Full::Match;
}
