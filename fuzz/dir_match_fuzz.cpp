// The dir name matcher against a small matcher of our own: a table of which
// pattern prefixes match which name prefixes.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <vector>

#include "fuzz_check.h"
#include "natives/path_ops.h"

namespace {

// at[i][j]: the first i pattern bytes match the first j name bytes.
bool reference_match(const std::string& pattern, const std::string& name) {
    const size_t p = pattern.size(), n = name.size();
    std::vector<std::vector<char>> at(p + 1, std::vector<char>(n + 1, 0));
    at[0][0] = 1;
    for (size_t i = 1; i <= p; ++i) {
        const char c = pattern[i - 1];
        for (size_t j = 0; j <= n; ++j) {
            if (c == '*') at[i][j] = at[i - 1][j] || (j > 0 && at[i][j - 1]);
            else if (j > 0) at[i][j] = at[i - 1][j - 1] && (c == '?' || c == name[j - 1]);
        }
    }
    return at[p][n];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const std::string pattern = in.ConsumeRandomLengthString(128);
    const std::string name = in.ConsumeBytesAsString(256);
    FUZZ_CHECK(name_matches(pattern, name) == reference_match(pattern, name), "matcher differs from the reference");
    return 0;
}
