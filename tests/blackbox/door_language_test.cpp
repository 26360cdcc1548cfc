// The door guide against the engine and the library: what it says of the
// language (the later additions the engine has and lacks) and the list of
// global names the library takes, each checked by a door that reads the
// guide (language_door.js) through the real runtime library.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "door_caller.h"

namespace {

std::string source_file(const std::string& rel) {
    std::ifstream in(std::string(QOVA_SOURCE_DIR) + "/" + rel, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// What the checking door reports for `check`: "<check> OK", or what differs.
std::string guide_check(const std::string& check) {
    CallerSession s;
    TempInstall inst;
    install_real_library(inst);
    inst.write_file("door.js", source_file("tests/blackbox/language_door.js"));
    inst.write_file("door-api.md", source_file("docs/door-api.md"));
    s.write_dropfile(inst);
    s.start(inst, {"door.js", check, inst.path("door-api.md")});
    s.wait_for(check + " ");
    RunResult r = s.finish();
    EXPECT_EQ(0, r.exit_code) << r.out << inst.log();
    size_t at = s.wire.find(check + " ");
    return at == std::string::npos ? s.wire : s.wire.substr(at);
}

}  // namespace

TEST(DoorLanguage, TheGuideListsExactlyTheLaterAdditionsTheEngineHas) {
    EXPECT_EQ("language OK\r\n", guide_check("language"));
}

TEST(DoorLanguage, TheGuideListsExactlyTheNamesTheLibraryTakes) {
    EXPECT_EQ("names OK\r\n", guide_check("names"));
}
