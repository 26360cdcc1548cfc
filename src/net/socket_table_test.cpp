/*
 * Runs parse_dotted_ipv4 over a table of accepted and rejected spellings, comparing each result
 * with a host-order value.
 */
#include "net/socket_table.h"

#include <gtest/gtest.h>

TEST(DottedAddress, OnlyFourDecimalGroupsCount) {
    // Leading zeros stay decimal: "010" gives 10, hence 0x0A000001, while "0127" fails for its
    // fourth digit although 127 would fit.
    const struct {
        const char* host;
        uint32_t want;  // 0: not a dotted address
    } cases[] = {
        {"127.0.0.1", 0x7F000001},       {"010.000.000.001", 0x0A000001}, {"255.255.255.255", 0xFFFFFFFF},
        {"1.2.3.4", 0x01020304},         {"0.0.0.0", 0},                  {"000.0.00.0", 0},
        {"0127.0.0.1", 0},               {"256.0.0.1", 0},                {"1.2.3.4.5", 0},
        {"1.2.3.4.", 0},                 {".1.2.3", 0},                   {"1.2..3", 0},
        {"1.2.3", 0},                    {"127.1", 0},                    {"0x7f.0.0.1", 0},
        {"1.2.3.4 ", 0},                 {"", 0},                         {"localhost", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        std::optional<uint32_t> got = parse_dotted_ipv4(c.host);
        if (c.want == 0) {
            EXPECT_FALSE(got.has_value());
        } else {
            // Must stop the test here, since the next line dereferences the optional.
            ASSERT_TRUE(got.has_value());
            EXPECT_EQ(c.want, *got);
        }
    }
}
