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

// Each test gets a new directory under /tmp, with a door folder and a tests folder in it, and
// TearDown removes the lot. write() takes paths relative to that directory, while run() puts its
// argument into a shell command as it stands, so callers pass full paths with spaces between them.
struct Harness : testing::Test {
    std::string dir;
    void SetUp() override {
        char templ[] = "/tmp/qova-test-bb-XXXXXX";
        // mkdtemp writes the final name over the X's, so templ has to be a writable array.
        ASSERT_TRUE(mkdtemp(templ));
        dir = templ;
        fs::create_directories(dir + "/door/tests");
        // The door: a bright cyan box corner and a white X, then a key.
        write("door/box.js", "writeln('|11\xe2\x95\x94|15X|07 ready'); getkey(); writeln('done');\n");
    }
    void TearDown() override { fs::remove_all(dir); }
    // The stream creates the file but no folders, so a test that needs new ones makes them first.
    void write(const std::string& rel, const std::string& text) const {
        std::ofstream(dir + "/" + rel, std::ios::binary) << text;
    }
    // Runs qova-test on the given test files; its output and exit code.
    std::pair<std::string, int> run(const std::string& files) const {
        // Joining stderr to stdout lets a test look for messages of either kind in one string. The
        // snapshots go below dir, so they vanish with it.
        std::string cmd = std::string(QOVA_TEST_EXE) + " --snapshots " + dir + "/snaps " + files + " 2>&1";
        FILE* p = popen(cmd.c_str(), "r");
        std::string out;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        // pclose gives a wait status, not an exit code: on Linux exit code 1 arrives as 256, and
        // WEXITSTATUS takes the 1 out of it. An end by a signal becomes -1, which no test expects.
        int status = pclose(p);
        return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
    }
};

}  // namespace

// One test passes, one fails a comparison and one runs out of time, so the tally is 1 and 2. The
// third still runs after the second has failed.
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
    // The place is t.js:7 because assertEqual stands on the seventh line of the script above;
    // adding a line before it changes the number. The door's writeln leaves the cursor at the
    // start of row 2, hence the mark in "2>|". The caret below it has five spaces before it, as
    // wide as "  2>|", and so points at column 1.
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
    // Each piece is looked for by itself, so the order of the pieces is not checked.
    for (const std::string& w : wanted) EXPECT_NE(std::string::npos, out.find(w)) << "missing: " << w << "\nin:\n" << out;
    // The names are built from the script's name without .js, the word FAIL and the test's name;
    // picture and text differ only in the extension.
    EXPECT_TRUE(fs::exists(dir + "/snaps/t-FAIL-fails.png"));
    EXPECT_TRUE(fs::exists(dir + "/snaps/t-FAIL-fails.txt"));
}

// Four files go into one run: one that does not parse, one that names a missing door, one that
// works and one that does not exist. The working one comes third, which shows that a broken file
// does not end the run.
TEST_F(Harness, FilesThatCannotRunCountAsFailures) {
    write("door/tests/syntax.js", "test('x', function () {\n");
    write("door/tests/nodoor.js", "door('../missing.js');\n");
    // There is no test() in this file, so the file as a whole counts as one test and is reported
    // by its name alone, "ok   plain.js".
    write("door/tests/plain.js", "var c = door('../box.js'); c.waitFor('ready'); c.send('k'); c.waitFor('done');\n"
                                 "assertEqual(c.waitForExit(), 0);\n");
    auto [out, code] = run(dir + "/door/tests/syntax.js " + dir + "/door/tests/nodoor.js " + dir +
                           "/door/tests/plain.js " + dir + "/door/tests/absent.js");
    EXPECT_EQ(1, code);
    for (const char* w : {"SyntaxError", "door not found: ", "ok   plain.js\n", "cannot read the test file",
                          "1 passed, 3 failed\n"})
        EXPECT_NE(std::string::npos, out.find(w)) << "missing: " << w << "\nin:\n" << out;
}

// The door appends an x at each run. If the second test shared the sandbox of the first it would
// read 'xx', so reading 'x' twice proves that each test starts from a new copy.
TEST_F(Harness, DoorDataStaysInTheSandbox) {
    write("door/notes.js", "updateFile(session.doorDir + 'notes.txt', function (t) { return t + 'x'; }); writeln('saved');\n");
    write("door/tests/t.js", "test('a', function () { door('../notes.js').waitFor('saved');\n"
                             "  assertEqual(readFile('../notes.txt'), 'x'); });\n"
                             "test('b starts afresh', function () { door('../notes.js').waitFor('saved');\n"
                             "  assertEqual(readFile('../notes.txt'), 'x'); });\n");
    auto [out, code] = run(dir + "/door/tests/t.js");
    EXPECT_EQ(0, code) << out;
    // The data must not appear in the folder the door was copied from either.
    EXPECT_FALSE(fs::exists(dir + "/door/notes.txt"));
}

// The script prints the path that snapshot() returns, the check finds it in the output, and the
// picture is then compared pixel by pixel with the font's own glyphs.
TEST_F(Harness, SnapshotPictureShowsTheCellsGlyphAndColours) {
    write("door/tests/t.js", "var c = door('../box.js'); c.waitFor('ready');\n"
                             "print('PNG=' + c.snapshot('box'));\n");
    auto [out, code] = run(dir + "/door/tests/t.js");
    ASSERT_EQ(0, code) << out;
    std::string png = dir + "/snaps/t-box.png";
    ASSERT_NE(std::string::npos, out.find("PNG=" + png + "\n")) << out;
    std::ifstream txt(dir + "/snaps/t-box.txt");
    std::string first;
    // The text file beside the picture holds the characters alone: the colour codes |11, |15 and
    // |07 are gone, and so are the blanks at the end of the row.
    std::getline(txt, first);
    EXPECT_EQ("\xe2\x95\x94X ready", first);

    // libpng's simplified reader wants the structure zeroed and its version set before the first
    // call. The format is chosen between the two read calls, and the buffer size depends on it:
    // 640 x 400 pixels of 3 bytes make 768000.
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, png.c_str()));
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
    // 80 columns of 8 pixels and 25 rows of 16 pixels.
    EXPECT_EQ(640u, image.width);
    EXPECT_EQ(400u, image.height);

    // Cell 1 is the box corner in bright cyan, cell 2 an X in white, both on
    // black: every pixel is the font's glyph in the cell's colour.
    std::optional<ConsoleFont> font = load_font(kDefaultFont);
    ASSERT_TRUE(font);
    // Columns count from 0 here. The r of "ready" is in column 3 because a space takes column 2,
    // and its grey is what |07 selects.
    const struct { int col; uint32_t ch; uint8_t fg[3]; } cells[] = {
        {0, 0x2554, {0x55, 0xFF, 0xFF}}, {1, 'X', {0xFF, 0xFF, 0xFF}}, {3, 'r', {0xAA, 0xAA, 0xAA}}};
    for (const auto& c : cells) {
        SCOPED_TRACE(c.col);
        const uint8_t* g = font->glyph(c.ch);
        // Lit pixels are counted because an empty glyph on a black picture would match at every
        // point and prove nothing.
        int lit = 0;
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 8; ++x) {
                // Three bytes a pixel, 640 pixels a line: for column 1, x = 0 and y = 1 the offset
                // is (640 + 8) * 3 = 1944.
                const uint8_t* p = &rgb[size_t((y * 640 + c.col * 8 + x) * 3)];
                bool on = font->pixel(g, x, y);
                lit += on;
                const uint8_t black[3] = {0, 0, 0};
                // ASSERT ends the test at the first wrong pixel, where EXPECT could report up to
                // 128 for one cell.
                ASSERT_EQ(0, std::memcmp(p, on ? c.fg : black, 3)) << "pixel " << x << "," << y;
            }
        }
        EXPECT_GT(lit, 8);
    }
}

// A test sees the door's CP437 files as the door's own letters, and what it
// writes reaches the door the same way; the bytes form passes bytes as they are.
TEST_F(Harness, FilesReadAndWriteAsTheDoorsText) {
    // A door's string holds one CP437 byte a character. The u with umlaut that the test writes is
    // byte 0x81 in the file, so charCodeAt(1) prints 129 and not its Unicode number 252.
    write("door/keep.js", "writeText(session.doorDir + 'name.txt', 'Jos\xc3\xa9 \xe2\x95\x94\xe2\x95\x90\xe2\x95\x97');\n"
                          "var got = readText(session.doorDir + 'in.txt');\n"
                          "writeln('got ' + got + ' ' + got.charCodeAt(1));\n");
    // Escapes with one backslash become UTF-8 bytes in the script file, those with two reach
    // JavaScript as escapes. The script waits for the "got" line before it reads name.txt, because
    // the door writes that file before it prints. Read as text, the raw bytes 0x82 and 0xFF become
    // U+00E9 and U+00A0, while 0x00 stays as it is.
    write("door/tests/t.js",
          "test('both ways', function () {\n"
          "    writeFile('../in.txt', 'M\xc3\xbcller \xe2\x96\x91');\n"
          "    var c = door('../keep.js');\n"
          "    c.waitFor('got M\xc3\xbcller \xe2\x96\x91 129');\n"
          "    assertEqual(readFile('../name.txt'), 'Jos\xc3\xa9 \xe2\x95\x94\xe2\x95\x90\xe2\x95\x97');\n"
          "    assertEqual(readFile('../name.txt', 'bytes'), 'Jos\\x82 \\xc9\\xcd\\xbb');\n"
          "    writeFile('../raw.bin', '\\x00\\x82\\xff', 'bytes');\n"
          "    assertEqual(readFile('../raw.bin', 'bytes'), '\\x00\\x82\\xff');\n"
          "    assertEqual(readFile('../raw.bin', 'text'), '\\x00\\u00e9\\u00a0');\n"
          "    assertEqual(readFile('../none.txt'), null);\n"
          "});\n"
          "test('no CP437 byte', function () { writeFile('../x.txt', 'caf\xc3\xa9 \xc4\x81'); });\n"
          "test('no byte value', function () { writeFile('../x.txt', '\xe2\x95\x94', 'bytes'); });\n"
          "test('unknown form', function () { readFile('../name.txt', 'utf8'); });\n");
    auto [out, code] = run(dir + "/door/tests/t.js");
    // The last three tests of the script fail on purpose, so 1 is the right exit code.
    EXPECT_EQ(1, code);
    // The e with acute in the first refused text has a CP437 byte, so the message names the
    // character after it, U+0101. The unknown form is reported even though name.txt does not exist
    // in that test's new sandbox, where a known form would give null.
    for (const char* w : {"ok   t.js: both ways\n",
                          "cannot write \"../x.txt\": U+0101 \"\xc4\x81\" has no CP437 byte\n",
                          "cannot write \"../x.txt\": U+2554 \"\xe2\x95\x94\" has no byte value\n",
                          "unknown file form \"utf8\" ('text' or 'bytes')\n", "1 passed, 3 failed\n"})
        EXPECT_NE(std::string::npos, out.find(w)) << "missing: " << w << "\nin:\n" << out;
}

namespace {

// A door project: a door that needs a module beside its own folder, its tests
// a level down, and the files earlier runs left beside the door.
void write_market(Harness& h, bool git) {
    fs::create_directories(h.dir + "/lib");
    h.write("lib/market.js", "exports.price = function () { return 42; };\n");
    fs::create_directories(h.dir + "/market/tests");
    fs::create_directories(h.dir + "/market/market.nodes");
    h.write("market/market.js", "var m = require('../lib/market'); writeln('price ' + m.price());\n");
    h.write("market/scratch.js", "writeln('scratch runs');\n");
    // Different rules apply to these: .gitignore names market.scores, the built-in patterns cover
    // the .lock, the .tmp and the .nodes folder, the test's own exclude covers old.log, and
    // nothing covers fresh.dat, which must be copied.
    const char* leftovers[] = {"market/market.scores", "market/market.scores.lock", "market/market.scores.2.tmp",
                               "market/market.nodes/1.json", "market/old.log", "market/fresh.dat"};
    for (const char* f : leftovers) h.write(f, "x");
    // Written with or without a repository, so that the two cases differ in nothing but git
    // itself.
    h.write(".gitignore", "*.scores\nscratch.js\n");
    if (git) {
        // Adding to the index is enough, as the file list is taken from there; a commit would also
        // need a user name. The market folder is left unadded on purpose, so its files count as
        // unknown to git.
        ASSERT_EQ(0, system(("git init -q " + h.dir + " && git -C " + h.dir + " add lib .gitignore").c_str()));
    }
}

// What each test of the market sees: the checks a test file runs.
const char kMarketTest[] =
    "project('../..', { exclude: ['*.log'] });\n"
    "test('the door finds its module', function () { door('../market.js').waitFor('price 42'); });\n"
    "test('a door the test names is copied though git ignores it', function () {\n"
    "    door('../scratch.js').waitFor('scratch runs');\n"
    "});\n"
    "test('leftovers stay out', function () {\n"
    "    var seen = {};\n"
    "    ['market.scores', 'market.scores.lock', 'market.scores.2.tmp', 'market.nodes/1.json', 'old.log',\n"
    "     'fresh.dat'].forEach(function (f) { seen[f] = readFile('../' + f) !== null; });\n"
    "    print('SEEN ' + JSON.stringify(seen));\n"
    "});\n"
    "test('project() is for the top of the file', function () { project('..'); });\n";

}  // namespace

TEST_F(Harness, TheSandboxCopiesTheProjectWithoutLeftovers) {
    // The keys stand in the order in which the script's forEach sets them, since the printed JSON
    // is compared as text. Only market.scores differs between the cases.
    const struct { bool git; const char* seen; } cases[] = {
        // git ignores *.scores; what git does not know still counts as source
        {true, "SEEN {\"market.scores\":false,\"market.scores.lock\":false,\"market.scores.2.tmp\":false,"
               "\"market.nodes/1.json\":false,\"old.log\":false,\"fresh.dat\":true}\n"},
        // without git only the library's leftovers and the test's patterns stay out
        {false, "SEEN {\"market.scores\":true,\"market.scores.lock\":false,\"market.scores.2.tmp\":false,"
                "\"market.nodes/1.json\":false,\"old.log\":false,\"fresh.dat\":true}\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.git ? "git" : "no git");
        // Both cases use the same path. Without the removal, the .git folder of the first would
        // still be there and make the second a git project too.
        fs::remove_all(dir);
        fs::create_directories(dir);
        write_market(*this, c.git);
        write("market/tests/t.js", kMarketTest);
        auto [out, code] = run(dir + "/market/tests/t.js");
        // The script's last test calls project() inside test() and has to fail, so a good run ends
        // with 3 passed, 1 failed and exit code 1.
        EXPECT_EQ(1, code);
        for (const char* w : {"ok   t.js: the door finds its module\n",
                              "ok   t.js: a door the test names is copied though git ignores it\n", c.seen,
                              "project() belongs at the top of the test file, outside test()\n", "3 passed, 1 failed\n"})
            EXPECT_NE(std::string::npos, out.find(w)) << "missing: " << w << "\nin:\n" << out;
    }
}

TEST_F(Harness, ProjectMustComeFirstAndBeAFolder) {
    // Reading a file already needs the sandbox, so a project named after that comes too late.
    write("door/tests/late.js", "readFile('../box.js'); project('..');\n");
    write("door/tests/nofolder.js", "project('../nowhere');\n");
    auto [out, code] = run(dir + "/door/tests/late.js " + dir + "/door/tests/nofolder.js");
    EXPECT_EQ(1, code);
    // The message shows the path worked out from the tests folder: '../nowhere' seen from
    // door/tests is door/nowhere.
    for (const std::string& w : {std::string("project() comes before the first door or file the test touches\n"),
                                "the project " + dir + "/door/nowhere is no folder\n"})
        EXPECT_NE(std::string::npos, out.find(w)) << "missing: " << w << "\nin:\n" << out;
}

namespace {

// qova-test --check run in the test's directory: its output and exit code.
std::pair<std::string, int> run_check(const std::string& dir, const std::string& args) {
    // The check starts in the given directory so that files can be named as "game.js" and the
    // messages, which repeat the names, can be compared whole without the random /tmp path.
    std::string cmd = "cd " + dir + " && " + std::string(QOVA_TEST_EXE) + " --check " + args + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int status = pclose(p);
    return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

}  // namespace

// Names are followed as the loader takes them: from the file that loads them
// (or, inside a function of a file elsewhere, from the door's directory too),
// with ".js" added when needed, a module's top-level return allowed, each
// file once however the requires loop.
TEST_F(Harness, CheckFollowsAGoodTree) {
    // The third line builds its name from two strings, which a check that runs nothing cannot
    // know.
    write("door/game.js", "include('parts/menu');\n"
                          "var market = require('lib/market');\n"
                          "var name = 'lib/' + 'extra'; require(name);\n");
    fs::create_directories(dir + "/door/parts");
    fs::create_directories(dir + "/door/lib");
    // colors.js is found beside menu.js. The help file lies in the door's own folder and not in
    // parts, and is found there because the include stands inside a function.
    write("door/parts/menu.js", "include('colors.js');\nfunction later() { include('help'); }\n");
    write("door/parts/colors.js", "var colors = 1;\n");
    write("door/help.js", "var help = 1;\n");
    // tax.js requires market again and so closes a loop, which the check has to leave after one
    // visit to each file.
    write("door/lib/market.js", "var tax = require('./tax');\nif (!tax) return;\nexports.price = 1;\n");
    write("door/lib/tax.js", "#!/usr/bin/env qova\nmodule.exports = require('market');\n");
    auto [out, code] = run_check(dir + "/door", "game.js");
    EXPECT_EQ(0, code) << out;
    // The whole output is compared, so this one line also proves that every other name was found.
    // A note does not count as a problem: the exit code stays 0.
    EXPECT_EQ("game.js:3: note: require() with a name made at run time cannot be followed\n", out);
}

TEST_F(Harness, CheckReportsEachBrokenFile) {
    // parts/broken is included twice but must be reported once, which is why five lines are
    // expected below and not six.
    write("door/game.js", "include('parts/broken');\n"
                          "var m = require('lib/missing');\n"
                          "include('parts/modern');\n"
                          "include('parts/broken');\n");
    fs::create_directories(dir + "/door/parts");
    write("door/parts/broken.js", "var a = 1;\n\nvar b = ;\n");
    write("door/parts/modern.js", "var ok = 1;\nvar twice = (x) => x * 2;\n");
    write("door/old.js", "let name = 'x';\n");
    auto [out, code] = run_check(dir + "/door", "game.js old.js absent.js");
    EXPECT_EQ(1, code);
    // This advice is expected only after errors that newer syntax causes, such as the arrow
    // function and let; the plain mistake in broken.js must come without it.
    const std::string hint = ". Doors are written in ECMAScript 5.1: write var instead of let, function () {} "
                             "instead of an arrow function, string concatenation instead of a template string, "
                             "and a constructor function with a prototype instead of a class.\n";
    std::istringstream lines(out);
    std::vector<std::string> got;
    // getline drops the newline, and it is put back because the hint and the full lines compared
    // below end in one.
    for (std::string l; std::getline(lines, l);) got.push_back(l + "\n");
    // ASSERT, since the checks below index up to got[4] and must not run on a shorter list.
    ASSERT_EQ(5u, got.size()) << out;
    // A find result of 0 means the line starts with this text; what the engine says after
    // "SyntaxError: " is left open.
    EXPECT_EQ(0u, got[0].find("parts/broken.js:3: SyntaxError: ")) << got[0];
    EXPECT_EQ(std::string::npos, got[0].find("ECMAScript"));
    EXPECT_EQ("game.js:2: require('lib/missing'): cannot read lib/missing\n", got[1]);
    EXPECT_EQ(0u, got[2].find("parts/modern.js:2: SyntaxError: ")) << got[2];
    // The hint is found at the line's length less its own length, which means that the line ends
    // with it.
    EXPECT_EQ(got[2].size() - hint.size(), got[2].find(hint)) << got[2];
    EXPECT_EQ(0u, got[3].find("old.js:1: SyntaxError: ")) << got[3];
    EXPECT_EQ(got[3].size() - hint.size(), got[3].find(hint)) << got[3];
    EXPECT_EQ("absent.js:1: cannot read absent.js\n", got[4]);
}

TEST_F(Harness, CheckUsageErrors) {
    // Exit code 2 marks a wrong command line, apart from the 1 for failed tests or checks. In the
    // second case game.js does not exist in dir, but the option is refused before any file is
    // opened.
    const struct { const char* args; int code; const char* says; } cases[] = {
        {"", 2, "usage: qova-test"},
        {"--nonsense game.js", 2, "unknown option --nonsense"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        auto [out, code] = run_check(dir, c.args);
        EXPECT_EQ(c.code, code);
        EXPECT_NE(std::string::npos, out.find(c.says)) << out;
    }
}

TEST_F(Harness, FailuresShowValuesAsTheyAre) {
    // One failing assertEqual per test: what JSON would hide is named as it is.
    const std::pair<const char*, const char*> cases[] = {
        {"assertEqual(0 / 0, 1)", "expected 1, got NaN"},
        {"var t; assertEqual(t, 0)", "expected 0, got undefined"},
        {"assertEqual(-0, 0)", "expected 0, got -0"},
        {"assertEqual(1 / 0, 1)", "expected 1, got Infinity"},
        {"assertEqual('1', 1)", "expected 1, got \"1\""},
        {"assertEqual({ a: undefined, b: [1, 0 / 0], 'x y': null }, null, 'sum')",
         "sum: expected null, got {a: undefined, b: [1, NaN], \"x y\": null}"},
        {"assertEqual([1, 2], [1, 2])", "expected [1, 2], got [1, 2] (equal contents, but two different objects)"},
        {"var o = {}; o.self = o; assertEqual(o, 1)", "expected 1, got {self: [circular]}"},
    };
    // assertEqual does not work like ===: NaN equals NaN, while -0 and 0 differ, as the third case
    // above shows.
    std::string file = "test('NaN equals NaN', function () { assertEqual(0 / 0, NaN); });\n";
    // The index is the test's name, from "case 0" to "case 7", and ties each message to its row in
    // the table.
    for (size_t i = 0; i < std::size(cases); ++i)
        file += "test('case " + std::to_string(i) + "', function () { " + cases[i].first + "; });\n";
    write("door/tests/values.js", file);
    auto [out, code] = run(dir + "/door/tests/values.js");
    EXPECT_EQ(1, code);
    EXPECT_NE(std::string::npos, out.find("ok   values.js: NaN equals NaN\n")) << out;
    // The message is matched along with the test's name before it and the newline after it, so a
    // longer text that merely starts the same would not pass.
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_NE(std::string::npos,
                  out.find("FAIL values.js: case " + std::to_string(i) + "\n     " + cases[i].second + "\n"))
            << cases[i].first << "\nin:\n" << out;
}

TEST_F(Harness, SettleWaitsForTheWholeAnswer) {
    // The door answers a key in pieces over 300 ms; settle() sees them all.
    write("door/slow.js",
          "writeln('ready'); getkey();\n"
          "for (var i = 1; i <= 6; i++) { sleep(50); write(i); }\n"
          "writeln(''); writeln('end'); getkey();\n");
    // The pieces come 50 ms apart and settle(150) wants 150 ms of quiet, so it cannot return
    // between two of them. A quiet time below 50 ms could end the wait early, with only part of
    // '123456' in row 2.
    write("door/tests/settle.js",
          "test('settle', function () {\n"
          "    var c = door('../slow.js');\n"
          "    c.waitFor('ready');\n"
          "    assertEqual(c.send('x').settle(150).row(2), '123456');\n"
          "    assertEqual(c.row(3), 'end');\n"
          "});\n");
    // A dot every 20 ms never leaves the 100 ms of quiet that the test asks for, so only the limit
    // of 500 ms can end the wait.
    write("door/busy.js", "writeln('go'); for (;;) { write('.'); sleep(20); }\n");
    // settle on a door that keeps talking fails after its time.
    write("door/tests/busy.js",
          "test('busy', function () { var c = door('../busy.js'); c.waitFor('go'); c.settle(100, 500); });\n");
    auto [out, code] = run(dir + "/door/tests/settle.js");
    EXPECT_NE(std::string::npos, out.find("ok   settle.js: settle\n")) << out;
    auto [busy, busy_code] = run(dir + "/door/tests/busy.js");
    // This script runs by itself, so the exit code 1 can come from nothing but the busy door.
    EXPECT_EQ(1, busy_code);
    EXPECT_NE(std::string::npos, busy.find("the doors did not go quiet for 100 ms within 500 ms")) << busy;
}

TEST_F(Harness, TheDoorsClockRunsFasterForATest) {
    // A six-minute call at sixty times real time: both warnings and the end
    // of the time within seconds, and the idle limit the same way.
    write("door/call.js",
          "setIdleTimeout(0); writeln('in'); for (;;) getkey();\n");
    // Unlike call.js, this door leaves the idle limit on, so the idle warning is what it meets
    // first.
    write("door/idle.js", "writeln('in'); for (;;) getkey();\n");
    // After the caller leaves, the tidy-up takes about a real second; the
    // host's grace for it stays in real time however fast the clock runs.
    write("door/tidy.js",
          "atexit(function () {\n"
          "    var x = 0; for (var i = 0; i < 2e7; i++) x += i % 7;\n"
          "    writeText(session.doorDir + 'tidied.txt', 'yes ' + (x > 0));\n"
          "});\n"
          "writeln('in'); for (;;) getkey();\n");
    // At clock 60 a minute of the door's time lasts one real second: of the six minutes, the
    // warnings come after about 1 and 5 seconds and the end after 6. The exit codes tell the
    // endings apart: 7 for time used up, 6 for idling and 4 for a hangup. 'yes true' can be read
    // only if the atexit function ran to its end.
    write("door/tests/clock.js",
          "test('time', function () {\n"
          "    var c = door('../call.js', { minutes: 6, clock: 60 });\n"
          "    c.waitFor('You have 5 minutes left', 4000);\n"
          "    c.waitFor('You have 1 minute left', 8000);\n"
          "    c.waitFor('Your time for this call is up', 4000);\n"
          "    assertEqual(c.waitForExit(3000), 7);\n"
          "});\n"
          "test('idle', function () {\n"
          "    var c = door('../idle.js', { clock: 60 });\n"
          "    c.waitFor('Are you still there?', 8000);\n"
          "    c.waitFor('You have been idle too long', 4000);\n"
          "    assertEqual(c.waitForExit(3000), 6);\n"
          "});\n"
          "test('tidy-up', function () {\n"
          "    var c = door('../tidy.js', { clock: 60 });\n"
          "    c.waitFor('in');\n"
          "    c.hangup();\n"
          "    assertEqual(c.waitForExit(20000), 4);\n"
          "    assertEqual(readFile('../tidied.txt'), 'yes true');\n"
          "});\n"
          "test('a clock out of range', function () { door('../idle.js', { clock: 0.5 }); });\n");
    auto [out, code] = run(dir + "/door/tests/clock.js");
    // The clock of 0.5 must be refused, so one failure is part of a good run.
    EXPECT_EQ(1, code) << out;
    for (const char* w : {"ok   clock.js: time\n", "ok   clock.js: idle\n", "ok   clock.js: tidy-up\n",
                          "FAIL clock.js: a clock out of range\n     clock is how many times as fast as real time "
                          "the door's clock runs: a number from 1 to 1000, not 0.5\n"})
        EXPECT_NE(std::string::npos, out.find(w)) << "missing: " << w << "\nin:\n" << out;
}
