/*
 * Checks path expansion against fixed inputs and executable_dir against the running test binary.
 * The expansion tests pass in home and the current directory, so their results do not depend on
 * the machine or its environment.
 */
#include "util/path.h"

#include <gtest/gtest.h>

#include <unistd.h>

TEST(ExpandPath, Normalises) {
    const struct {
        const char* in;
        const char* home;
        const char* want;
    } cases[] = {
        {"x/../y/./z", "/home/u", "/home/u/y/z"},
        {"~/a", "/home/u", "/home/u/a"},
        {"~", "/home/u", "/home/u"},
        {"~", "/home/u/", "/home/u"},
        {"~/a", "", "/a"},
        {"~x", "/home/u", "/home/u/~x"},
        {"a/~", "/home/u", "/home/u/a/~"},
        {"../../../..", "/home/u", "/"},
        {"a/", "/home/u", "/home/u/a/"},
        {"", "/home/u", "/home/u/"},
        {"/", "/home/u", "/"},
        {"//a///b//", "/home/u", "/a/b/"},
        {"/a/b/..", "/home/u", "/a"},
        {"/a/b/.", "/home/u", "/a/b"},
        {"/a/./b/../../c", "/home/u", "/c"},
        {"a\\b\\..\\c", "/home/u", "/home/u/a/c"},
        {"a\\", "/home/u", "/home/u/a/"},
        {"/..", "/home/u", "/"},
        {"...", "/home/u", "/home/u/..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        // The current directory matches most rows' home, so rows with another home show which one
        // was used: "~/a" with an empty home gives "/a".
        EXPECT_EQ(c.want, expand_path_with(c.in, c.home, "/home/u"));
    }
}

TEST(ExpandPath, RootAsCurrentDirectory) {
    // A current directory of "/" already ends in a slash; the join must not yield "//x".
    EXPECT_EQ("/x", expand_path_with("x", "", "/"));
    EXPECT_EQ("/", expand_path_with("", "", "/"));
}

// The unit test binary's own directory: absolute, ending in "/", and
// holding the binary itself.
TEST(ExecutableDir, HoldsTheRunningProgram) {
    const std::string dir = executable_dir();
    // Stops the test here on failure, since front() and back() are undefined on an empty string.
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ('/', dir.front());
    EXPECT_EQ('/', dir.back());
    EXPECT_EQ(0, access((dir + "qova_tests").c_str(), X_OK));
}

