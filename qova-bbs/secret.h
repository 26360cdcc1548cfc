#pragma once
// Shared secrets of linked systems, kept only as crypt(3) hashes: making a
// hash with a fresh salt, checking a secret against one, and telling a
// usable hash from a mistyped one before the server relies on it.
#include <string>

// The hash of `secret` with a fresh random salt, in the system's preferred
// method (yescrypt on Debian 12); "" when the system cannot make one.
std::string hash_secret(const std::string& secret);
// Whether `secret` hashes to `hash`, comparing the two hashes in time that
// does not depend on where they differ; false for anything not a hash.
bool secret_matches(const std::string& secret, const std::string& hash);
// `secret` hashed with `setting` (a method's salt, or a whole hash to check
// against); "" when it cannot be, and for a secret holding a NUL, which
// crypt(3) would cut short.
std::string crypt_with(const std::string& secret, const std::string& setting);
// Whether `a` equals `expected`, looking at every byte of `expected` whatever
// the answer, so the time taken does not tell where they differ.
bool equal_in_constant_time(const std::string& a, const std::string& expected);

enum class SecretHashKind {
    Good,       // a complete hash of a current method
    Weak,       // a complete hash of an old method (DES, MD5, ...) that is easy to crack
    Malformed,  // not a hash the system can check against: a salt alone, a cut-off copy, text
};
// What `hash` is, found by hashing with it as the setting.
SecretHashKind secret_hash_kind(const std::string& hash);
