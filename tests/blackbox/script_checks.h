#pragma once
// Runtime libraries that check natives from inside the door: eq(what, got,
// want) logs "FAIL ..." to QOVA.LOG for each mismatch, and the library's
// completion value (so the exit code) is the number of failures.
#include <gtest/gtest.h>

#include <string>

#include "harness.h"

// `body` wrapped with the check prelude and the failure count as completion value.
std::string check_lib(const std::string& body);

// A test install whose runtime library runs such checks.
struct ScriptChecks : testing::Test {
    TempInstall inst;
    void SetUp() override { inst.write_file("door.js", "// door\n"); }
    // Runs the checks in `body` (with -N door.js unless other arguments are given).
    RunResult run_checks(const std::string& body, RunOptions opts = {});
    // Runs them and expects every one to hold; a failure shows the FAIL lines.
    void expect_checks(const std::string& body, RunOptions opts = {});
};
