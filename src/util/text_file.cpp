/*
 * Reads files whole and turns their bytes into single-byte text and lines. read_text_file gets the
 * raw bytes from read_file and hands them to decode_bom only when the first byte could begin a
 * mark. decode_bom then picks the converter by the mark that bom_of finds. Failure travels as
 * nullopt, which keeps it apart from an empty file.
 */
#include "util/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "util/fd.h"
#include "util/text.h"

namespace {

std::string decode_utf16(std::string_view body, bool little_endian) {
    std::string out;
    out.reserve(body.size() / 2);
    // Steps by whole two-byte units; an odd last byte has no partner and is left out.
    for (size_t i = 0; i + 1 < body.size(); i += 2) {
        unsigned lo = static_cast<unsigned char>(body[i]);
        unsigned hi = static_cast<unsigned char>(body[i + 1]);
        unsigned unit = little_endian ? (hi << 8 | lo) : (lo << 8 | hi);
        if (unit >= 0xDC00 && unit <= 0xDFFF) continue;  // the low half of a pair already gave its "?"
        out += unit > 0xFF ? '?' : char(unit);
    }
    return out;
}

}  // namespace

TextBom bom_of(std::string_view raw) {
    // substr stops at the end of the text, so input shorter than a mark simply compares unequal.
    if (raw.substr(0, 3) == "\xEF\xBB\xBF") return TextBom::Utf8;
    if (raw.substr(0, 2) == "\xFF\xFE") return TextBom::Utf16Le;
    if (raw.substr(0, 2) == "\xFE\xFF") return TextBom::Utf16Be;
    return TextBom::None;
}

size_t bom_size(TextBom bom) {
    switch (bom) {
        case TextBom::Utf8: return 3;
        case TextBom::Utf16Le:
        case TextBom::Utf16Be: return 2;
        case TextBom::None: break;
    }
    return 0;
}

std::string decode_bom(std::string_view raw) {
    const TextBom bom = bom_of(raw);
    const std::string_view body = raw.substr(bom_size(bom));
    switch (bom) {
        case TextBom::Utf8: return utf8_to_latin1(body);
        case TextBom::Utf16Le: return decode_utf16(body, true);
        case TextBom::Utf16Be: return decode_utf16(body, false);
        case TextBom::None: break;
    }
    return std::string(raw);
}

std::optional<std::string> read_file(const std::string& path) {
    const int fd = open_retry(path.c_str(), O_RDONLY);
    if (fd < 0) return std::nullopt;
    struct stat st{};
    // A directory can be opened read-only, so it has to be turned away here.
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        close_once(fd);
        return std::nullopt;
    }
    // Straight into the string, sized by the file; a file that grows while
    // it is read still arrives whole.
    std::string raw(st.st_size > 0 ? size_t(st.st_size) + 1 : 65536, '\0');
    size_t got = 0;
    for (;;) {
        // A full buffer would make the next read ask for 0 bytes, and its 0 would pass for end of
        // file. The spare byte in the first size avoids needless growth: a 10-byte file gets 11
        // bytes, leaving one for the read that finds the end.
        if (got == raw.size()) raw.resize(raw.size() * 2);
        ssize_t n = read_retry(fd, raw.data() + got, raw.size() - got);
        if (n < 0) {
            close_once(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        got += size_t(n);
    }
    close_once(fd);
    raw.resize(got);
    return raw;
}

std::optional<std::string> read_text_file(const std::string& path) {
    std::optional<std::string> raw = read_file(path);
    // The three bytes are the first bytes of the known marks; other text is returned without a
    // pass through decode_bom.
    if (!raw || raw->empty() || ((*raw)[0] != '\xEF' && (*raw)[0] != '\xFF' && (*raw)[0] != '\xFE')) return raw;
    return decode_bom(*raw);
}

std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    size_t start = 0;
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == '\n' || c == '\r') {
            lines.emplace_back(text.substr(start, i - start));
            // Steps onto the LF so that the pair ends one line; in "\r\r" each CR ends its own.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            start = ++i;
        } else {
            ++i;
        }
    }
    // After a final line end start equals the size, so no empty line is added.
    if (start < text.size()) lines.emplace_back(text.substr(start));
    return lines;
}
