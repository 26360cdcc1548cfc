// qova-web-assets: what the browser caller's page takes from our own code,
// written at build time so it has one home. The page's data script gets the
// code page 437 table the host converts with and the PC palette qova-test
// draws with; the font builder (make_font.py) gets the console font's
// glyphs, read by qova-test's own PSF reader, and the page its cell size.
//   qova-web-assets <font.psf[.gz]> <data.js out> <glyphs.json out>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "snapshot.h"
#include "util/text.h"

namespace {

std::string data_script(const ConsoleFont& font) {
    char hex[16];
    std::string out =
        "// Made by qova-web-assets at build time from the host's code page 437 table\n"
        "// and the PC palette; not to be edited.\n"
        "// The characters of bytes 0x80-0xFF.\n"
        "var QOVA_CP437_HIGH = [";
    for (int i = 0; i < 128; ++i) {
        std::snprintf(hex, sizeof hex, "%s0x%04X", i ? (i % 8 ? ", " : ",\n    ") : "\n    ", cp437_to_unicode[i]);
        out += hex;
    }
    out += "\n];\n// The PC colours 0-15: black, blue, green, cyan, red, magenta, brown, light grey,\n"
           "// then their bright forms.\nvar QOVA_PALETTE = [";
    for (int i = 0; i < 16; ++i) {
        std::snprintf(hex, sizeof hex, "%s'#%02X%02X%02X'", i ? ", " : "", kPcPalette[i][0], kPcPalette[i][1],
                      kPcPalette[i][2]);
        out += hex;
    }
    out += "];\n// The console font's cell in pixels, which the web font keeps.\nvar QOVA_FONT = { width: " +
           std::to_string(font.width) + ", height: " + std::to_string(font.height) + " };\n";
    return out;
}

// {"width": 8, "height": 16, "glyphs": [{"rows": [...], "chars": [...]}, ...]}:
// each row a number whose highest of `width` bits is the leftmost pixel;
// the characters drawn with that glyph.
std::string glyph_json(const ConsoleFont& font) {
    std::map<int, std::vector<uint32_t>> chars_of;
    for (const auto& [cp, g] : font.glyph_of) chars_of[g].push_back(cp);
    std::string out = "{\"width\": " + std::to_string(font.width) + ", \"height\": " + std::to_string(font.height) +
                      ", \"glyphs\": [";
    bool first = true;
    for (const auto& [g, chars] : chars_of) {
        out += first ? "\n" : ",\n";
        first = false;
        out += "{\"rows\": [";
        const uint8_t* bits = &font.glyphs[size_t(g) * size_t(font.bytes_per_row * font.height)];
        for (int y = 0; y < font.height; ++y) {
            unsigned row = 0;
            for (int x = 0; x < font.width; ++x) row = (row << 1) | (font.pixel(bits, x, y) ? 1 : 0);
            out += (y ? ", " : "") + std::to_string(row);
        }
        out += "], \"chars\": [";
        for (size_t i = 0; i < chars.size(); ++i) out += (i ? ", " : "") + std::to_string(chars[i]);
        out += "]}";
    }
    out += "\n]}\n";
    return out;
}

bool write_file(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
    return bool(f.flush());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: qova-web-assets <font.psf[.gz]> <data.js> <glyphs.json>\n");
        return 2;
    }
    std::optional<ConsoleFont> font = load_font(argv[1]);
    if (!font) {
        std::fprintf(stderr, "qova-web-assets: %s is not a PSF font with a Unicode map\n", argv[1]);
        return 1;
    }
    if (!write_file(argv[2], data_script(*font)) || !write_file(argv[3], glyph_json(*font))) {
        std::fprintf(stderr, "qova-web-assets: cannot write %s or %s\n", argv[2], argv[3]);
        return 1;
    }
    return 0;
}
