// The manual pages in man/: each is read by groff and man without a single
// warning, and each names every option its program's usage text shows, so
// the page and the program cannot drift apart.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>

#include "harness.h"

namespace fs = std::filesystem;

namespace {

const std::string kBuildDir = fs::path(QOVA_EXE).parent_path().string();

// Runs a shell command; what it wrote to standard error (and output, unless
// the command sends that elsewhere) and whether it exited 0.
RunResult shell(const std::string& command) {
    RunOptions o;
    o.args = {"-c", command};
    o.env = {"MANWIDTH=80", "LC_ALL=C.UTF-8"};
    o.cwd = QOVA_SOURCE_DIR;
    return run_process("/bin/sh", o);
}

// Every warning groff and man give for the page at `path`.
std::string page_warnings(const std::string& path) {
    std::string said;
    RunResult groff = shell("groff -man -ww -z '" + path + "'");
    if (!groff.exited || groff.exit_code != 0) said += "groff failed. ";
    said += groff.out;
    RunResult man = shell("man --warnings -E UTF-8 -l '" + path + "' >/dev/null");
    if (!man.exited || man.exit_code != 0) said += "man failed. ";
    return said + man.out;
}

// The page as text, every hyphen a plain '-'.
std::string rendered(const std::string& path) {
    return shell("groff -man -Tascii -P-cbou '" + path + "' 2>/dev/null").out;
}

// The options a usage text shows: a word of one or two '-' and a letter (or
// '?') at the start, after a blank or an opening bracket.
std::set<std::string> usage_options(const std::string& usage) {
    static const std::regex option(R"((^|[\s\[(|])(--?[A-Za-z?][A-Za-z-]*))");
    std::set<std::string> found;
    for (auto it = std::sregex_iterator(usage.begin(), usage.end(), option); it != std::sregex_iterator(); ++it) {
        const std::string o = (*it)[2];
        found.insert(o[1] == '-' ? o : o.substr(0, 2));  // -Dpath: the option is -D
    }
    return found;
}

// Whether the rendered page shows `option` as a word of its own (a short
// option may run into its value, as -Dfile does).
bool shows_option(const std::string& text, const std::string& option) {
    for (size_t at = text.find(option); at != std::string::npos; at = text.find(option, at + 1)) {
        const char before = at == 0 ? ' ' : text[at - 1];
        const char after = at + option.size() < text.size() ? text[at + option.size()] : ' ';
        if (std::isalnum(static_cast<unsigned char>(before)) || before == '-') continue;
        if (option[1] == '-' && (std::isalnum(static_cast<unsigned char>(after)) || after == '-')) continue;
        return true;
    }
    return false;
}

struct Program {
    const char* page;
    std::string exe;
    std::vector<std::string> help;
};

const std::vector<Program>& programs() {
    static const std::vector<Program> all = {
        {"qova", QOVA_EXE, {"-?"}},
        {"qova-bbs", QOVA_BBS_EXE, {"--help"}},
        {"qova-test", kBuildDir + "/qova-test", {"--help"}},
        {"qova-connect", kBuildDir + "/qova-connect", {"--help"}},
    };
    return all;
}

}  // namespace

TEST(ManPages, EveryPageReadsWithoutAWarning) {
    std::set<std::string> pages;
    for (const auto& e : fs::directory_iterator(QOVA_SOURCE_DIR "/man")) pages.insert(e.path().filename().string());
    std::set<std::string> wanted;
    for (const Program& p : programs()) wanted.insert(std::string(p.page) + ".1");
    EXPECT_EQ(wanted, pages) << "one page for each installed program, and no other";
    for (const std::string& page : pages) {
        SCOPED_TRACE(page);
        EXPECT_EQ("", page_warnings("man/" + page));
    }
    // The check itself sees a broken page: an unknown macro and font.
    TempInstall scratch;
    scratch.write_file("broken.1", ".TH BROKEN 1\n.SH NAME\nbroken \\- a page\n.XY\n\\fQword\\fR\n");
    const std::string said = page_warnings(scratch.path("broken.1"));
    EXPECT_NE(std::string::npos, said.find("XY")) << said;
    EXPECT_NE(std::string::npos, said.find("font")) << said;
}

TEST(ManPages, EachPageNamesEveryOptionOfItsUsageText) {
    for (const Program& p : programs()) {
        SCOPED_TRACE(p.page);
        RunOptions o;
        o.args = p.help;
        o.cwd = kBuildDir;
        const RunResult usage = run_process(p.exe, o);
        ASSERT_TRUE(usage.exited) << usage.out;
        const std::set<std::string> options = usage_options(usage.out);
        ASSERT_FALSE(options.empty()) << "usage text: " << usage.out;
        const std::string text = rendered("man/" + std::string(p.page) + ".1");
        ASSERT_NE(std::string::npos, text.find("NAME")) << text;
        for (const std::string& option : options) EXPECT_TRUE(shows_option(text, option)) << option;
    }
}
