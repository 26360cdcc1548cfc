#include "secret.h"

#include <crypt.h>

#include <cstring>
#include <memory>

namespace {

// crypt_rn's work area is some 32 KB: on the heap, zeroed as it asks.
struct CryptWork {
    CryptWork() : data(std::make_unique<crypt_data>()) { std::memset(data.get(), 0, sizeof *data); }
    std::unique_ptr<crypt_data> data;
};

}  // namespace

std::string crypt_with(const std::string& secret, const std::string& setting) {
    // crypt(3) reads C strings: a NUL inside would cut the secret short.
    if (secret.find('\0') != std::string::npos || setting.find('\0') != std::string::npos) return "";
    CryptWork work;
    const char* out = crypt_rn(secret.c_str(), setting.c_str(), work.data.get(), int(sizeof *work.data));
    return out ? std::string(out) : std::string();
}

bool equal_in_constant_time(const std::string& a, const std::string& expected) {
    unsigned char diff = a.size() == expected.size() ? 0 : 1;
    for (size_t i = 0; i < expected.size(); ++i)
        diff |= static_cast<unsigned char>(expected[i] ^ (i < a.size() ? a[i] : 0));
    return diff == 0;
}

std::string hash_secret(const std::string& secret) {
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    // No prefix: the method the system prefers; no random bytes: the system's own.
    if (!crypt_gensalt_rn(nullptr, 0, nullptr, 0, salt, int(sizeof salt))) return "";
    return crypt_with(secret, salt);
}

bool secret_matches(const std::string& secret, const std::string& hash) {
    const std::string computed = crypt_with(secret, hash);
    if (computed.empty() || hash.empty()) return false;
    return equal_in_constant_time(computed, hash);
}

SecretHashKind secret_hash_kind(const std::string& hash) {
    const int check = crypt_checksalt(hash.c_str());
    if (check == CRYPT_SALT_INVALID || check == CRYPT_SALT_METHOD_DISABLED) return SecretHashKind::Malformed;
    // A salt alone, or a hash cut short or run on, hashes to a string of
    // another length than itself.
    if (crypt_with("", hash).size() != hash.size()) return SecretHashKind::Malformed;
    return check == CRYPT_SALT_METHOD_LEGACY ? SecretHashKind::Weak : SecretHashKind::Good;
}
