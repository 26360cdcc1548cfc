#include "file_text.h"

#include <gtest/gtest.h>

// Every byte comes back from a script's string as it went in, in both forms.
TEST(FileText, EveryByteSurvivesTheRoundTrip) {
    std::string all;
    for (int b = 0; b < 256; ++b) all += char(b);
    for (FileForm form : {FileForm::Text, FileForm::Bytes}) {
        uint32_t missing = 0;
        EXPECT_EQ(all, script_to_file(file_to_script(all, form), form, missing));
    }
}

TEST(FileText, TextIsCp437AndBytesAreLatin1) {
    const struct { FileForm form; std::string file; std::string script; } cases[] = {
        {FileForm::Text, "Jos\x82 \xC9\xCD\xBB\r\n\x01", "Jos\xC3\xA9 \xE2\x95\x94\xE2\x95\x90\xE2\x95\x97\r\n\x01"},
        {FileForm::Bytes, "Jos\x82 \xE9", "Jos\xC2\x82 \xC3\xA9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(c.script, file_to_script(c.file, c.form));
        uint32_t missing = 0;
        EXPECT_EQ(c.file, script_to_file(c.script, c.form, missing));
    }
}

TEST(FileText, ACharacterWithoutAByteIsNamed) {
    const struct { FileForm form; std::string script; uint32_t missing; } cases[] = {
        {FileForm::Text, "ok? \xC4\x81", 0x101},          // a with macron: not in CP437
        {FileForm::Text, "\xC3\x83", 0xC3},               // A with tilde: Latin-1, not CP437
        {FileForm::Text, "\xE2\x98\xBA", 0x263A},         // the glyph of 0x01: write "\x01"
        {FileForm::Bytes, "\xE2\x95\x94", 0x2554},        // above U+00FF
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        uint32_t missing = 0;
        EXPECT_FALSE(script_to_file(c.script, c.form, missing));
        EXPECT_EQ(c.missing, missing);
    }
}
