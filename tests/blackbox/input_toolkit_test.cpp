// The input toolkit of the real runtime library on the sysop's console: the
// field editor's keys as a terminal sends them, and terminal detection when
// the terminal stays silent.
#include <gtest/gtest.h>

#include "door_caller.h"
#include "harness.h"
#include "pty_harness.h"

namespace {

struct LocalInput : testing::Test {
    TempInstall inst;
    PtyProcess pty;

    void start(const std::string& door) {
        install_real_library(inst);
        inst.write_file("door.js", door);
        RunOptions o;
        o.args = {"door.js"};
        o.cwd = inst.dir();
        pty.start(inst.exe(), o);
    }
};

}  // namespace

TEST_F(LocalInput, FieldEditorTakesTheConsoleKeys) {
    start("write('Name: '); var a = input({ max: 20 }); writeln('<' + a + '>');\n"
          "write('Form: '); var f = input({ max: 8, width: 4, form: true });\n"
          "writeln('<' + f.value + '|' + f.key + '>');\n");
    pty.read_until("Name: ");
    // abcd, Left, Left, Right, X; Home and Delete; Ctrl-E, !
    pty.type("abcd\x1b[D\x1b[D\x1b[CX\x1b[H\x1b[3~\x05!\r");
    EXPECT_NE(std::string::npos, pty.read_until("<bcXd!>").find("<bcXd!>"));
    pty.type("abcdef\x1b[A");  // Up ends a form field
    EXPECT_NE(std::string::npos, pty.read_until("<abcdef|UP>").find("<abcdef|UP>"));
    EXPECT_EQ(0, pty.finish().exit_code);
}

TEST_F(LocalInput, SilentTerminalCostsOnlyTheTimeLimit) {
    // The console here answers nothing: detection gives up after its limit,
    // keeps the dropfile's values (its result says so), and blanks the line
    // its question went out on.
    start("var ansi = user.ansi; var t0 = ticks(); var t = detectTerminal(300); var waited = ticks() - t0;\n"
          "writeln('<' + (t.ansi === ansi && user.ansi === ansi) + ' ' + t.answered + ' ' + user.rows + 'x' +\n"
          "        user.cols + ' ' + (waited >= 300 && waited < 2000) + '>');\n"
          "writeln('<key ' + getkey() + '>');\n");
    std::string out = pty.read_until("true>");
    EXPECT_NE(std::string::npos, out.find("\x1b[6n")) << out;
    size_t question = out.find("\x1b[6n");
    EXPECT_NE(std::string::npos, out.find("\r                                \r", question)) << out;
    EXPECT_NE(std::string::npos, out.find("<true false 24x80 true>")) << out;
    // a report that comes late is still no key
    pty.type("\x1b[24;80Rk");
    EXPECT_NE(std::string::npos, pty.read_until("<key k>").find("<key k>"));
    EXPECT_EQ(0, pty.finish().exit_code);
}
