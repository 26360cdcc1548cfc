#include "secret.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Secret, HashThenMatch) {
    const std::string hash = hash_secret("s3cret");
    // yescrypt, the system's choice on Debian 12, with a salt of its own.
    EXPECT_EQ(0u, hash.rfind("$y$", 0)) << hash;
    EXPECT_NE(hash, hash_secret("s3cret"));
    EXPECT_EQ(SecretHashKind::Good, secret_hash_kind(hash));

    EXPECT_TRUE(secret_matches("s3cret", hash));
    for (const std::string wrong : {"", "s3cre", "s3cret ", "S3cret", "s3cret\n"}) {
        SCOPED_TRACE(wrong);
        EXPECT_FALSE(secret_matches(wrong, hash));
    }
    // A NUL would end the secret early for crypt(3): never a match for its front part.
    EXPECT_FALSE(secret_matches(std::string("s3cret\0x", 8), hash));
    EXPECT_FALSE(secret_matches("s3cret", hash.substr(0, hash.size() - 1)));
    EXPECT_FALSE(secret_matches("s3cret", hash + "A"));
}

TEST(Secret, TellsAUsableHashFromTheRest) {
    const std::string hash = hash_secret("x");
    const std::string salt = hash.substr(0, hash.rfind('$'));
    const struct {
        std::string hash;
        SecretHashKind want;
    } cases[] = {
        {"$6$salt$r6qPcj2UeIkfklWHvleGJk8OKTInFYR/fxyuwcC656IWiZBpIFZ9.hMRG2ZQnnyMFrKOe461f9iT9Ljn0wJ5l.",
         SecretHashKind::Good},                                        // SHA-512 of ""
        {"$1$abc$Or2rbeUYTvt12aiVzMuS/.", SecretHashKind::Weak},       // MD5 of ""
        {"abmF1QH4PEr.E", SecretHashKind::Weak},                       // DES of ""
        {"", SecretHashKind::Malformed},
        {"*", SecretHashKind::Malformed},
        {"hunter2", SecretHashKind::Malformed},
        {salt, SecretHashKind::Malformed},
        {"$y$j9T$...", SecretHashKind::Malformed},
        {hash.substr(0, hash.size() - 3), SecretHashKind::Malformed},
        {hash + "x", SecretHashKind::Malformed},
        {std::string("$y$\0", 4) + hash.substr(4), SecretHashKind::Malformed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hash);
        EXPECT_EQ(c.want, secret_hash_kind(c.hash));
    }
    // The older methods still check: the server can take a hash made elsewhere.
    EXPECT_TRUE(secret_matches("", "abmF1QH4PEr.E"));
    EXPECT_FALSE(secret_matches("x", "abmF1QH4PEr.E"));
    EXPECT_FALSE(secret_matches("", ""));
    EXPECT_FALSE(secret_matches("", "*"));
}

}  // namespace
