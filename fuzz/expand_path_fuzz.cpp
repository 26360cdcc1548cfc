// Path expansion over any path, HOME and working directory: the result is
// absolute, has no empty, "." or ".." segment, keeps a trailing "/" exactly
// when the path had one, and expanding it again changes nothing.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "fuzz_check.h"
#include "util/path.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const std::string home = in.ConsumeRandomLengthString(64);
    // The working directory is always absolute.
    const std::string cwd = "/" + in.ConsumeRandomLengthString(64);
    const std::string path = in.ConsumeRemainingBytesAsString();

    const std::string out = expand_path_with(path, home, cwd);
    FUZZ_CHECK(!out.empty() && out[0] == '/', "result is not absolute");
    FUZZ_CHECK(out.find("//") == std::string::npos, "result holds a doubled slash");
    // Segment by segment: none is "." or "..".
    for (size_t i = 1; i <= out.size();) {
        size_t j = out.find('/', i);
        if (j == std::string::npos) j = out.size();
        const std::string seg = out.substr(i, j - i);
        FUZZ_CHECK(seg != "." && seg != "..", "result holds a . or .. segment");
        i = j + 1;
    }
    const bool trailing = path.empty() || path.back() == '/' || path.back() == '\\';
    FUZZ_CHECK(out == "/" || (out.back() == '/') == trailing, "trailing slash not kept as given");
    // HOME and the working directory may hold "\" as an ordinary byte, which
    // a second expansion would read as a separator.
    if (out.find('\\') == std::string::npos)
        FUZZ_CHECK(expand_path_with(out, home, cwd) == out, "expanding the result again changed it");
    return 0;
}
