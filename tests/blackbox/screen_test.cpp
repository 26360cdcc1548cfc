// The local sysop screen seen through redirected standard output: CP437
// converted to UTF-8, control bytes and ANSI sequences untouched, no title
// when standard output is not a terminal.
#include <gtest/gtest.h>

#include <cstdio>

#include "harness.h"

namespace {

// The UTF-8 that Python's cp437 codec (the published mapping) gives for the
// bytes 0x80-0xFF.
std::string reference_upper_half() {
    FILE* py = popen(
        "python3 -c \"import sys; sys.stdout.buffer.write(bytes(range(128, 256)).decode('cp437').encode('utf-8'))\"",
        "r");
    std::string out;
    if (!py) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, py)) > 0) out.append(buf, n);
    pclose(py);
    return out;
}

}  // namespace

TEST(Screen, Cp437ToUtf8) {
    TempInstall inst;
    inst.write_file("door.js", "");
    const struct {
        const char* js;    // a script string literal
        std::string want;  // bytes on standard output
    } cases[] = {
        {"'\\xc9\\xcd\\xbb'", "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97"},
        {"'\\xb0\\xb1\\xb2'", "\xE2\x96\x91\xE2\x96\x92\xE2\x96\x93"},
        {"'\\xff\\x82'", "\xC2\xA0\xC3\xA9"},
        {"'\\u00e9'", "\xCE\x98"},  // reaches the host as 0xE9, shown as CP437
        {"'\\x1b[1;31m\\x00\\x07\\x7f\\r\\n'", std::string("\x1b[1;31m\0\a\x7f\r\n", 12)},
        {"'\\u20ac'", "?"},  // no single-byte form
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.js);
        inst.write_lib(std::string("__n.title('no terminal'); __n.local(") + c.js + "); __n.local(''); 0");
        RunResult r = inst.run({"door.js"});
        EXPECT_EQ(0, r.exit_code);
        EXPECT_EQ(c.want, r.out);
    }
}

TEST(Screen, AllUpperBytesMatchTheReference) {
    TempInstall inst;
    inst.write_file("door.js", "");
    std::string want = reference_upper_half();
    ASSERT_EQ(62u * 3 + 66u * 2, want.size()) << "python3 is needed for the reference";
    inst.write_lib("var s = ''; for (var b = 128; b < 256; b++) s += String.fromCharCode(b); __n.local(s); 0");
    EXPECT_EQ(want, inst.run({"door.js"}).out);
}
