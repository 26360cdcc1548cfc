#include "screen.h"

#include <gtest/gtest.h>

#include "snapshot.h"
#include "util/text.h"

TEST(Screen, ShowsCp437TextInPcColours) {
    Screen s(5, 20);
    // bold before or after the colour both give the bright form; 44 is blue
    s.feed("\x1b[0;1;36m\xc9\xcd\xbb\x1b[0;33;44mA\x1b[1mB\x1b[0;7;31mC\x1b[0m\r\n\xb0\xff\xff" "D");
    const struct { int row, col; uint32_t ch; int fg, bg; } cases[] = {
        {0, 0, 0x2554, 11, 0}, {0, 1, 0x2550, 11, 0}, {0, 2, 0x2557, 11, 0},
        {0, 3, 'A', 6, 1}, {0, 4, 'B', 14, 1}, {0, 5, 'C', 0, 4},
        {1, 0, 0x2591, 7, 0}, {1, 1, 0xA0, 7, 0}, {1, 2, 'D', 7, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.row) + "," + std::to_string(c.col));
        Cell cell = s.cell(c.row, c.col);
        EXPECT_EQ(c.ch, cell.ch);
        EXPECT_EQ(c.fg, cell.fg);
        EXPECT_EQ(c.bg, cell.bg);
    }
    EXPECT_EQ("\xe2\x95\x94\xe2\x95\x90\xe2\x95\x97" "ABC", s.row_text(0));
    EXPECT_EQ(1, s.cursor().row);
    EXPECT_EQ(3, s.cursor().col);
}

TEST(Screen, AnswersACursorPositionRequest) {
    Screen s(25, 80);
    s.feed("\x1b[5;10H\x1b[6n");
    EXPECT_EQ("\x1b[5;10R", s.take_replies());
    EXPECT_EQ("", s.take_replies());
}

TEST(Screen, ReportMarksTheCursor) {
    Screen s(3, 10);
    s.feed("one\r\ntwo");
    std::string r = screen_for_report(s);
    EXPECT_NE(std::string::npos, r.find("  1 |one       |\n  2>|two       |\n        ^\n  3 |"));
    EXPECT_NE(std::string::npos, r.find("cursor at row 2, column 4"));
}

namespace {

// A PSF 1 font of two 8x2 glyphs: glyph 0 is blank and maps "?", glyph 1
// has its top row set and maps "A" and U+2554.
std::vector<uint8_t> tiny_psf1() {
    std::vector<uint8_t> b = {0x36, 0x04, 0x02, 2, 0x00, 0x00, 0xFF, 0x00};
    b.resize(4 + 256 * 2);
    b[6] = 0xFF;
    const uint16_t map0[] = {'?', 0xFFFF}, map1[] = {'A', 0x2554, 0xFFFE, 'B', 'C', 0xFFFF};
    for (uint16_t u : map0) b.insert(b.end(), {uint8_t(u & 0xFF), uint8_t(u >> 8)});
    for (uint16_t u : map1) b.insert(b.end(), {uint8_t(u & 0xFF), uint8_t(u >> 8)});
    for (int g = 2; g < 256; ++g) b.insert(b.end(), {0xFF, 0xFF});
    return b;
}

}  // namespace

TEST(Snapshot, ParsesAPsfFontAndDrawsCellsInTheirColours) {
    std::optional<ConsoleFont> font = parse_psf(tiny_psf1());
    ASSERT_TRUE(font);
    EXPECT_EQ(1, font->glyph_of.at('A'));
    EXPECT_EQ(1, font->glyph_of.at(0x2554));
    EXPECT_EQ(0, font->glyph_of.count('B'));  // part of a sequence, not a character of its own

    Screen s(1, 3);
    s.feed("\x1b[1;36;44m\xc9" "Z");  // Z is not in the font: drawn as "?"
    std::vector<uint8_t> rgb = render_screen(s, *font);
    ASSERT_EQ(size_t(3 * 8 * 2 * 3), rgb.size());
    auto pixel = [&](int x, int y) { return std::vector<uint8_t>(&rgb[size_t((y * 24 + x) * 3)], &rgb[size_t((y * 24 + x) * 3 + 3)]); };
    EXPECT_EQ((std::vector<uint8_t>{0x55, 0xFF, 0xFF}), pixel(0, 0));  // glyph pixel: bright cyan
    EXPECT_EQ((std::vector<uint8_t>{0x00, 0x00, 0xAA}), pixel(7, 1));  // background: blue
    EXPECT_EQ((std::vector<uint8_t>{0x00, 0x00, 0xAA}), pixel(8, 0));  // "?" is blank here
    EXPECT_EQ((std::vector<uint8_t>{0x00, 0x00, 0x00}), pixel(16, 0)); // the empty cell is black
}

TEST(Snapshot, RefusesWhatIsNotAFontWithAUnicodeMap) {
    std::vector<uint8_t> no_map = tiny_psf1();
    no_map[2] = 0x00;
    EXPECT_FALSE(parse_psf(no_map));
    EXPECT_FALSE(parse_psf({0x36, 0x04, 0x02}));
    std::vector<uint8_t> cut = tiny_psf1();
    cut.resize(100);
    EXPECT_FALSE(parse_psf(cut));
    EXPECT_FALSE(load_font("/nonexistent/font.psf.gz"));
}

TEST(Snapshot, TheSystemFontHasTheCp437Glyphs) {
    std::optional<ConsoleFont> font = load_font(kDefaultFont);
    ASSERT_TRUE(font) << kDefaultFont;
    EXPECT_EQ(8, font->width);
    EXPECT_EQ(16, font->height);
    for (uint32_t cp : {0x2554u, 0x2591u, 0x25A0u, 0x00E9u, uint32_t('A')}) {
        SCOPED_TRACE(cp);
        EXPECT_TRUE(font->glyph_of.count(cp));
    }
    // Each of the upper 128 characters is drawn as itself: a font that
    // stands in a single line for a double one (═ as ─, ╔ as ┌) breaks
    // every box of BBS art in the pictures.
    std::map<int, uint32_t> drawn;
    for (uint16_t cp : cp437_to_unicode) {
        SCOPED_TRACE(cp);
        auto at = font->glyph_of.find(cp);
        if (at == font->glyph_of.end()) {
            ADD_FAILURE() << "U+" << std::hex << cp << " missing";
            continue;
        }
        auto [other, fresh] = drawn.emplace(at->second, cp);
        EXPECT_TRUE(fresh) << "U+" << std::hex << cp << " drawn as U+" << other->second;
    }
}
