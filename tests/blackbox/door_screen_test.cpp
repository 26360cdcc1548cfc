// The screen toolkit in local mode: the console is the caller, and the
// bulletins door's files, box, pop-up and "more" prompt reach it as text.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "door_caller.h"
#include "pty_harness.h"

namespace fs = std::filesystem;

TEST(DoorScreen, BulletinsInLocalMode) {
    TempInstall inst;
    install_real_library(inst);
    fs::copy(QOVA_SOURCE_DIR "/doors", inst.path("doors"), fs::copy_options::recursive);
    fs::remove(inst.path("doors/bulletins-read.json"));
    PtyProcess pty;
    RunOptions o;
    o.args = {"-L", "doors/bulletins.js"};
    o.cwd = inst.dir();
    pty.start(inst.exe(), o);
    // the console shows CP437 as its Unicode characters
    std::string seen = pty.read_until("Y/N");
    EXPECT_NE(std::string::npos, seen.find("\u2554\u2550\x1b[0;1;37;44m News ")) << seen;
    EXPECT_NE(std::string::npos, seen.find("There are 2 new bulletins for you.")) << seen;
    pty.type("n");
    seen = pty.read_until("Your choice:");
    EXPECT_NE(std::string::npos, seen.find("\u250c\u2500\x1b[0;1;37;40m \x1b[0;1;37;40mBulletins ")) << seen;
    pty.type("1");
    seen = pty.read_until("ontinuous");
    EXPECT_EQ(std::string::npos, seen.find("End of news"));
    pty.type("c");
    EXPECT_NE(std::string::npos, pty.read_until("Press any key").find("End of news"));
    pty.type(" ");
    pty.read_until("Your choice:");
    pty.type("q");
    RunResult r = pty.finish();
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(0, r.exit_code);
    EXPECT_NE(std::string::npos, inst.read_file("doors/bulletins-read.json").find("\"news\""));
}
