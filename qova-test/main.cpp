// qova-test: runs door tests written in JavaScript against the real host,
// each caller's screen emulated by a terminal.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "door_check.h"
#include "script_host.h"

namespace {

// Printed to stdout with exit code 0 when asked for, and to stderr with exit code 2 after a wrong
// command line.
const char kUsage[] =
    "usage: qova-test [options] <test.js>...\n"
    "       qova-test --check <door.js>...\n"
    "  --snapshots <dir>  where snapshots and pictures of failed screens go\n"
    "                     (default: $QOVA_TEST_SNAPSHOTS, else ./qova-test-snapshots)\n"
    "  --font <file>      console font for the pictures (PSF with a Unicode map)\n"
    "  --keep             keep each test's sandbox directory\n"
    "  --check            compile each door and the files it includes or requires,\n"
    "                     running nothing; one \"file:line: message\" line a problem\n"
    "Runs each test file's doors with the qova beside this program; ends with\n"
    "\"N passed, M failed\" and exit code 1 when anything failed.\n";

}  // namespace

int main(int argc, char** argv) {
    // Writing to a pipe or socket whose reader has gone now returns an error instead of ending the
    // whole run.
    signal(SIGPIPE, SIG_IGN);
    HarnessOptions opts;
    // Read before the arguments, so that --snapshots overrides it; an empty variable counts as
    // unset.
    if (const char* dir = getenv("QOVA_TEST_SNAPSHOTS"); dir && *dir) opts.snapshot_dir = dir;
    std::vector<std::string> files;
    bool check = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // As the last argument, with no value after it, either option falls through to the unknown
        // option branch.
        if ((a == "--snapshots" || a == "--font") && i + 1 < argc) {
            (a == "--snapshots" ? opts.snapshot_dir : opts.font) = argv[++i];
        } else if (a == "--keep") {
            opts.keep = true;
        } else if (a == "--check") {
            check = true;
        } else if (a == "--help" || a == "-h") {
            fputs(kUsage, stdout);
            return 0;
        } else if (a.size() > 1 && a[0] == '-') {
            fprintf(stderr, "qova-test: unknown option %s\n%s", a.c_str(), kUsage);
            return 2;
        } else {
            files.push_back(a);
        }
    }
    if (files.empty()) {
        fputs(kUsage, stderr);
        return 2;
    }
    if (check) return check_doors(files);
    int passed = 0, failed = 0;
    // The files run one after another with the same options, and a failed one does not stop the
    // rest.
    for (const std::string& f : files) {
        FileResult r = run_test_file(f, opts);
        passed += r.passed;
        failed += r.failed;
    }
    printf("%d passed, %d failed\n", passed, failed);
    // Not the count itself: an exit code keeps only 8 bits, so 256 failures would look like 0.
    return failed ? 1 : 0;
}
