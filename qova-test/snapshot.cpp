/*
 * Turns a Screen into a PNG by drawing each cell with a console font's bitmaps. load_font reads
 * the file and parse_psf picks a parser by the leading bytes; either parser fills glyphs with the
 * bitmaps and glyph_of with the code points that lead to them. render_screen takes characters and
 * colours from Screen::cell and bitmaps from ConsoleFont::glyph, and write_png hands the pixels to
 * libpng. Glyphs are found by code point, so a font without a Unicode map is refused.
 */
#include "snapshot.h"

#include <png.h>
#include <zlib.h>

#include <cstring>

const uint8_t kPcPalette[16][3] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
};

namespace {

uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

// PSF 1: a 4-byte header, 256 or 512 glyphs 8 pixels wide, then per glyph
// UCS-2 code points ending in 0xFFFF (0xFFFE starts sequences, skipped).
bool parse_psf1(const std::vector<uint8_t>& b, ConsoleFont& f) {
    int mode = b[2];
    f.width = 8;
    f.height = b[3];
    f.bytes_per_row = 1;
    size_t count = (mode & 0x01) ? 512 : 256;
    size_t size = count * size_t(f.height);
    // Checked before the glyphs are copied. With 256 glyphs 2 pixels high the size is 512, so the
    // file needs at least 516 bytes.
    if (!(mode & 0x02) || f.height == 0 || b.size() < 4 + size) return false;
    f.glyphs.assign(b.begin() + 4, b.begin() + 4 + long(size));
    size_t p = 4 + size;
    for (size_t g = 0; g < count && p + 1 < b.size(); ++g) {
        bool in_sequence = false;
        for (; p + 1 < b.size(); p += 2) {
            uint32_t u = b[p] | (b[p + 1] << 8);
            if (u == 0xFFFF) break;
            // The mark holds until the glyph's 0xFFFF, so what follows it is not entered. emplace
            // keeps the first glyph when a code point appears twice.
            if (u == 0xFFFE) in_sequence = true;
            else if (!in_sequence) f.glyph_of.emplace(u, int(g));
        }
        p += 2;
    }
    return true;
}

// PSF 2: a 32-byte header, then per glyph UTF-8 code points ending in 0xFF
// (0xFE starts sequences, skipped).
bool parse_psf2(const std::vector<uint8_t>& b, ConsoleFont& f) {
    if (b.size() < 32) return false;
    uint32_t header = le32(&b[8]), flags = le32(&b[12]), count = le32(&b[16]), charsize = le32(&b[20]);
    f.height = int(le32(&b[24]));
    f.width = int(le32(&b[28]));
    // Rows are padded to whole bytes: a width of 8 takes 1, a width of 9 takes 2.
    f.bytes_per_row = (f.width + 7) / 8;
    if (!(flags & 1) || f.width <= 0 || f.height <= 0 || count > 65536 ||
        charsize != uint32_t(f.bytes_per_row * f.height) || b.size() < header + size_t(count) * charsize)
        return false;
    f.glyphs.assign(b.begin() + header, b.begin() + header + long(count * charsize));
    size_t p = header + size_t(count) * charsize;
    for (uint32_t g = 0; g < count && p < b.size(); ++g) {
        bool in_sequence = false;
        while (p < b.size() && b[p] != 0xFF) {
            if (b[p] == 0xFE) {
                in_sequence = true;
                ++p;
                continue;
            }
            // Counts the continuation bytes from the lead byte. For E2 95 94 it is 2, the mask
            // 0x1F leaves 0x02, and the two steps give 0x95 and then 0x2554.
            int more = b[p] >= 0xF0 ? 3 : b[p] >= 0xE0 ? 2 : b[p] >= 0xC0 ? 1 : 0;
            uint32_t cp = b[p] & (0x7F >> more);
            ++p;
            for (int i = 0; i < more && p < b.size(); ++i) cp = (cp << 6) | (b[p++] & 0x3F);
            if (!in_sequence) f.glyph_of.emplace(cp, int(g));
        }
        ++p;
    }
    return true;
}

}  // namespace

// A character the font lacks falls back to U+FFFD, then "?", then glyph 0. The pointer leads into
// `glyphs`, so it lasts only as long as the font does.
const uint8_t* ConsoleFont::glyph(uint32_t cp) const {
    auto it = glyph_of.find(cp);
    if (it == glyph_of.end()) it = glyph_of.find(0xFFFD);
    if (it == glyph_of.end()) it = glyph_of.find('?');
    int g = it == glyph_of.end() ? 0 : it->second;
    return &glyphs[size_t(g) * size_t(bytes_per_row * height)];
}

std::optional<ConsoleFont> parse_psf(const std::vector<uint8_t>& b) {
    ConsoleFont f;
    bool ok = false;
    if (b.size() >= 4 && b[0] == 0x36 && b[1] == 0x04) ok = parse_psf1(b, f);
    else if (b.size() >= 32 && b[0] == 0x72 && b[1] == 0xB5 && b[2] == 0x4A && b[3] == 0x86) ok = parse_psf2(b, f);
    if (!ok || f.glyph_of.empty()) return std::nullopt;
    return f;
}

std::optional<ConsoleFont> load_font(const std::string& path) {
    // gzread reads plain files as they are, so one path serves both.
    gzFile gz = gzopen(path.c_str(), "rb");
    if (!gz) return std::nullopt;
    std::vector<uint8_t> bytes;
    uint8_t buf[65536];
    int n;
    while ((n = gzread(gz, buf, sizeof buf)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    // The loop ends on 0 at the end of the file or a negative count on an error; a partly read
    // font is dropped.
    bool failed = n < 0;
    gzclose(gz);
    if (failed) return std::nullopt;
    return parse_psf(bytes);
}

std::vector<uint8_t> render_screen(const Screen& s, const ConsoleFont& font) {
    size_t width = size_t(s.cols() * font.width), height = size_t(s.rows() * font.height);
    std::vector<uint8_t> rgb(width * height * 3);
    for (int row = 0; row < s.rows(); ++row) {
        for (int col = 0; col < s.cols(); ++col) {
            Cell c = s.cell(row, col);
            const uint8_t* g = font.glyph(c.ch);
            for (int y = 0; y < font.height; ++y) {
                for (int x = 0; x < font.width; ++x) {
                    // An underline is the cell's lowest pixel row in the foreground colour.
                    bool on = font.pixel(g, x, y) || (c.underline && y == font.height - 1);
                    // Reversed cells need nothing here, as Screen::cell has already swapped the
                    // colours.
                    const uint8_t* colour = kPcPalette[on ? c.fg : c.bg & 15];
                    // Byte offset in rows packed without padding, 3 bytes a pixel. With 3 columns
                    // of 8-pixel glyphs, the second cell starts at 8 * 3 = 24, and its next pixel
                    // row at (24 + 8) * 3 = 96.
                    size_t at = ((size_t(row * font.height + y) * width) + size_t(col * font.width + x)) * 3;
                    std::memcpy(&rgb[at], colour, 3);
                }
            }
        }
    }
    return rgb;
}

bool write_png(const Screen& s, const ConsoleFont& font, const std::string& path) {
    std::vector<uint8_t> rgb = render_screen(s, font);
    png_image image;
    // libpng wants the structure zeroed and its version set before use.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(s.cols() * font.width);
    image.height = png_uint_32(s.rows() * font.height);
    image.format = PNG_FORMAT_RGB;
    // A row stride of 0 means tightly packed rows, which is how render_screen lays them out.
    bool ok = png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return ok;
}
