#pragma once
// Runs test files in an engine heap of their own, over the natives that
// reach the doors, their screens and the sandbox.
#include <string>

struct HarnessOptions {
    std::string snapshot_dir = "qova-test-snapshots";  // where snapshots and failure pictures go
    std::string font = "";                             // the console font; the default when empty
    bool keep = false;                                 // keep each test's sandbox
};

struct FileResult {
    int passed = 0;
    int failed = 0;
};

// Runs one test file; a file that cannot be read or compiled counts as one failure.
FileResult run_test_file(const std::string& path, const HarnessOptions& opts);
