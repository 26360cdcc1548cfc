// Runs the built qova-test on small test files and doors of its own.
#include <gtest/gtest.h>
#include <png.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "snapshot.h"

namespace fs = std::filesystem;

namespace {

struct Harness : testing::Test {
    std::string dir;
    void SetUp() override {
        char templ[] = "/tmp/qova-test-bb-XXXXXX";
        ASSERT_TRUE(mkdtemp(templ));
        dir = templ;
        fs::create_directories(dir + "/door/tests");
        // The door: a bright cyan box corner and a white X, then a key.
        write("door/box.js", "writeln('|11\xe2\x95\x94|15X|07 ready'); getkey(); writeln('done');\n");
    }
    void TearDown() override { fs::remove_all(dir); }
    void write(const std::string& rel, const std::string& text) const {
        std::ofstream(dir + "/" + rel, std::ios::binary) << text;
    }
    // Runs qova-test on the given test files; its output and exit code.
    std::pair<std::string, int> run(const std::string& files) const {
        std::string cmd = std::string(QOVA_TEST_EXE) + " --snapshots " + dir + "/snaps " + files + " 2>&1";
        FILE* p = popen(cmd.c_str(), "r");
        std::string out;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        int status = pclose(p);
        return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
    }
};

}  // namespace

TEST_F(Harness, AFailureShowsTheLineAndTheScreen) {
    write("door/tests/t.js",
          "test('passes', function () {\n"
          "    door('../box.js').waitFor('ready');\n"
          "});\n"
          "test('fails', function () {\n"
          "    var c = door('../box.js', { node: 4 });\n"
          "    c.waitFor('ready');\n"
          "    assertEqual(c.row(1), 'something else', 'first row');\n"
          "});\n"
          "test('times out', function () {\n"
          "    door('../box.js').waitFor('never', 300);\n"
          "});\n");
    auto [out, code] = run(dir + "/door/tests/t.js");
    EXPECT_EQ(1, code);
    const std::string wanted[] = {
        "ok   t.js: passes\n",
        "FAIL t.js: fails\n     first row: expected \"something else\", got \"\xe2\x95\x94X ready\"\n",
        "     at " + dir + "/door/tests/t.js:7\n",
        "screen of the caller on node 4 (../box.js), picture: ",
        "  1 |\xe2\x95\x94X ready      ",
        "  2>|      ",
        "|\n     ^\n  3 |",
        "cursor at row 2, column 1",
        "FAIL t.js: times out\n     timed out after 300 ms waiting for \"never\"\n",
        "1 passed, 2 failed\n",
    };
    for (const std::string& w : wanted) EXPECT_NE(std::string::npos, out.find(w)) << "missing: " << w << "\nin:\n" << out;
    EXPECT_TRUE(fs::exists(dir + "/snaps/t-FAIL-fails.png"));
    EXPECT_TRUE(fs::exists(dir + "/snaps/t-FAIL-fails.txt"));
}

TEST_F(Harness, FilesThatCannotRunCountAsFailures) {
    write("door/tests/syntax.js", "test('x', function () {\n");
    write("door/tests/nodoor.js", "door('../missing.js');\n");
    write("door/tests/plain.js", "var c = door('../box.js'); c.waitFor('ready'); c.send('k'); c.waitFor('done');\n"
                                 "assertEqual(c.waitForExit(), 0);\n");
    auto [out, code] = run(dir + "/door/tests/syntax.js " + dir + "/door/tests/nodoor.js " + dir +
                           "/door/tests/plain.js " + dir + "/door/tests/absent.js");
    EXPECT_EQ(1, code);
    for (const char* w : {"SyntaxError", "door not found: ", "ok   plain.js\n", "cannot read the test file",
                          "1 passed, 3 failed\n"})
        EXPECT_NE(std::string::npos, out.find(w)) << "missing: " << w << "\nin:\n" << out;
}

TEST_F(Harness, DoorDataStaysInTheSandbox) {
    write("door/notes.js", "updateFile(session.doorDir + 'notes.txt', function (t) { return t + 'x'; }); writeln('saved');\n");
    write("door/tests/t.js", "test('a', function () { door('../notes.js').waitFor('saved');\n"
                             "  assertEqual(readFile('../notes.txt'), 'x'); });\n"
                             "test('b starts afresh', function () { door('../notes.js').waitFor('saved');\n"
                             "  assertEqual(readFile('../notes.txt'), 'x'); });\n");
    auto [out, code] = run(dir + "/door/tests/t.js");
    EXPECT_EQ(0, code) << out;
    EXPECT_FALSE(fs::exists(dir + "/door/notes.txt"));
}

TEST_F(Harness, SnapshotPictureShowsTheCellsGlyphAndColours) {
    write("door/tests/t.js", "var c = door('../box.js'); c.waitFor('ready');\n"
                             "print('PNG=' + c.snapshot('box'));\n");
    auto [out, code] = run(dir + "/door/tests/t.js");
    ASSERT_EQ(0, code) << out;
    std::string png = dir + "/snaps/t-box.png";
    ASSERT_NE(std::string::npos, out.find("PNG=" + png + "\n")) << out;
    std::ifstream txt(dir + "/snaps/t-box.txt");
    std::string first;
    std::getline(txt, first);
    EXPECT_EQ("\xe2\x95\x94X ready", first);

    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, png.c_str()));
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
    EXPECT_EQ(640u, image.width);
    EXPECT_EQ(400u, image.height);

    // Cell 1 is the box corner in bright cyan, cell 2 an X in white, both on
    // black: every pixel is the font's glyph in the cell's colour.
    std::optional<ConsoleFont> font = load_font(kDefaultFont);
    ASSERT_TRUE(font);
    const struct { int col; uint32_t ch; uint8_t fg[3]; } cells[] = {
        {0, 0x2554, {0x55, 0xFF, 0xFF}}, {1, 'X', {0xFF, 0xFF, 0xFF}}, {3, 'r', {0xAA, 0xAA, 0xAA}}};
    for (const auto& c : cells) {
        SCOPED_TRACE(c.col);
        const uint8_t* g = font->glyph(c.ch);
        int lit = 0;
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 8; ++x) {
                const uint8_t* p = &rgb[size_t((y * 640 + c.col * 8 + x) * 3)];
                bool on = font->pixel(g, x, y);
                lit += on;
                const uint8_t black[3] = {0, 0, 0};
                ASSERT_EQ(0, std::memcmp(p, on ? c.fg : black, 3)) << "pixel " << x << "," << y;
            }
        }
        EXPECT_GT(lit, 8);
    }
}
