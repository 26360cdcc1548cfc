#pragma once
// Pictures of the caller's screen: a console font (PSF 1 or 2, gzipped or
// not, with a Unicode map) draws each cell in the 16 PC colours into a PNG.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "screen.h"

// The font the pictures use unless told otherwise (the build's
// QOVA_CONSOLE_FONT: console-data's VGA font).
constexpr const char* kDefaultFont = QOVA_CONSOLE_FONT;

struct ConsoleFont {
    int width = 0;
    int height = 0;
    int bytes_per_row = 0;
    std::vector<uint8_t> glyphs;          // glyph after glyph, rows top to bottom
    std::map<uint32_t, int> glyph_of;     // code point -> glyph number

    // The bitmap of the glyph for `cp`: U+FFFD's or "?"'s when the font lacks it.
    const uint8_t* glyph(uint32_t cp) const;
    // Whether pixel x, y of a glyph is set.
    bool pixel(const uint8_t* g, int x, int y) const { return g[y * bytes_per_row + x / 8] & (0x80 >> (x % 8)); }
};

// Parses a font file's bytes (already unzipped); nothing when they are not a
// PSF font with a Unicode map.
std::optional<ConsoleFont> parse_psf(const std::vector<uint8_t>& bytes);
// Reads and parses the font at `path` (gzipped or plain); nothing on failure.
std::optional<ConsoleFont> load_font(const std::string& path);

// RGB of each PC colour 0-15.
extern const uint8_t kPcPalette[16][3];

// Draws the screen into RGB pixels, font.width x font.height per cell.
std::vector<uint8_t> render_screen(const Screen& s, const ConsoleFont& font);
// Writes the screen as a PNG; false when the file cannot be written.
bool write_png(const Screen& s, const ConsoleFont& font, const std::string& path);
