/*
 * Runs parse_command_line on short argument lists and checks the record it fills. Each parse
 * starts from a default HostOptions, so a field that no option touched still shows its default.
 */
#include "host/options.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Puts a program name in front, since parsing starts at argument 1; without it the first word of
// each list would be skipped.
bool parse(std::vector<const char*> args, HostOptions& out) {
    args.insert(args.begin(), "qova");
    return parse_command_line(int(args.size()), args.data(), out);
}

}  // namespace

TEST(ParseCommandLine, DropfileForms) {
    // The last two rows show that a repeated -D overwrites the earlier path, and that a bare -D
    // swallows -V as its value.
    const struct {
        std::vector<const char*> args;
        const char* want;
    } cases[] = {
        {{"-DDOOR.SYS", "s.js"}, "DOOR.SYS"},
        {{"-D", "DOOR.SYS", "s.js"}, "DOOR.SYS"},
        {{"-d/tmp/x", "s.js"}, "/tmp/x"},
        {{"-Da", "-Db", "s.js"}, "b"},
        {{"-D", "-V", "s.js"}, "-V"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        HostOptions o;
        ASSERT_TRUE(parse(c.args, o));
        EXPECT_EQ(c.want, o.dropfile_path);
        EXPECT_EQ("s.js", o.script_path);
    }
}

TEST(ParseCommandLine, OptionsOnlyBeforeScript) {
    HostOptions o;
    ASSERT_TRUE(parse({"s.js", "-V", "a", "b"}, o));
    EXPECT_EQ(kLogDefault, o.log_level);
    EXPECT_EQ((std::vector<std::string>{"-V", "a", "b"}), o.script_args);
}

TEST(ParseCommandLine, Flags) {
    HostOptions o;
    // -Alias counts as -A by its second byte. The second byte of --help is a dash, so it is
    // skipped like -X instead of asking for the usage text.
    ASSERT_TRUE(parse({"-l", "-N", "-r", "-Alias", "-X", "--help", "s.js"}, o));
    EXPECT_TRUE(o.force_local);
    EXPECT_TRUE(o.no_local_screen);
    EXPECT_TRUE(o.raw);
    EXPECT_TRUE(o.use_alias);
    EXPECT_EQ(kLogDefault, o.log_level);
}

TEST(ParseCommandLine, LaterLogOptionWins) {
    HostOptions a, b, c;
    ASSERT_TRUE(parse({"-Q", "-V", "s.js"}, a));
    ASSERT_TRUE(parse({"-V", "-Q", "s.js"}, b));
    ASSERT_TRUE(parse({"-verbose", "s.js"}, c));
    EXPECT_EQ(kLogVerbose, a.log_level);
    EXPECT_EQ(kLogOff, b.log_level);
    EXPECT_EQ(kLogVerbose, c.log_level);
}

TEST(ParseCommandLine, UsageCases) {
    // In {"", "x"} the empty word is taken as the script path and x as its argument, so the path
    // stays empty and parsing fails.
    const std::vector<std::vector<const char*>> cases = {
        {}, {"-V"}, {"-L", "-?", "s.js"}, {"-h", "s.js"}, {"-help"}, {"", "x"}, {"-D"},
    };
    for (const auto& args : cases) {
        HostOptions o;
        EXPECT_FALSE(parse(args, o)) << args.size();
    }
}

TEST(ParseCommandLine, SingleDashIsTheScript) {
    HostOptions o;
    ASSERT_TRUE(parse({"-", "-D"}, o));
    EXPECT_EQ("-", o.script_path);
    EXPECT_EQ((std::vector<std::string>{"-D"}), o.script_args);
    EXPECT_EQ("", o.dropfile_path);
}
