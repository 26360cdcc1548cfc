#include "caller/local_screen.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>

// The table must be the published code page 437 mapping; Python's cp437
// codec is that mapping, so it serves as the independent reference.
TEST(Cp437, TableMatchesTheReferenceMapping) {
    FILE* py = popen(
        "python3 -c \"print(' '.join(str(ord(bytes([b]).decode('cp437'))) for b in range(128, 256)))\"", "r");
    ASSERT_NE(nullptr, py);
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, py)) > 0) text.append(buf, n);
    ASSERT_EQ(0, pclose(py)) << "python3 is needed for the reference";
    std::istringstream in(text);
    for (int b = 0x80; b <= 0xFF; ++b) {
        unsigned want = 0;
        ASSERT_TRUE(in >> want) << "reference ended at byte " << b;
        EXPECT_EQ(want, cp437_to_unicode[b - 0x80]) << "byte 0x" << std::hex << b;
    }
}
