/*
 * Turns a file's bytes into a script's UTF-8 and back; the way back decodes one character at a
 * time and gives up at the first that has no byte.
 */
#include "file_text.h"

#include "util/text.h"

std::string file_to_script(std::string_view bytes, FileForm form) {
    return form == FileForm::Text ? cp437_to_utf8(bytes) : latin1_to_utf8(bytes);
}

std::optional<std::string> script_to_file(std::string_view text, FileForm form, uint32_t& missing) {
    std::string out;
    out.reserve(text.size());
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* end = p + text.size();
    while (p < end) {
        const uint32_t cp = utf8_next(p, end);
        // unicode_to_cp437 answers "?" for what the code page lacks; a real "?" is ASCII.
        const char b = form == FileForm::Bytes ? (cp <= 0xFF ? char(cp) : '?') : unicode_to_cp437(cp);
        // U+2554 as Bytes gives '?' and is reported; a typed question mark passes.
        if (b == '?' && cp != '?') {
            missing = cp;
            return std::nullopt;
        }
        out += b;
    }
    return out;
}
