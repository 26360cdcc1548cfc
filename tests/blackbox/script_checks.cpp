/*
 * Turns a test's check script into a runtime library and runs it: the prelude defines n and eq,
 * the body calls them, and the failure counter, evaluated last, becomes the exit code that
 * expect_checks compares with 0.
 */
#include "script_checks.h"

namespace {

// eq compares objects by their JSON text, so member order counts; other values need ===, so an
// expected NaN cannot match.
const char kPrelude[] = R"JS(var n = __n, fails = 0;
function show(v) { return typeof v === 'string' || typeof v === 'object' ? JSON.stringify(v) : String(v); }
function eq(what, got, want) {
    var same = (typeof want === 'object' && want !== null) ? JSON.stringify(got) === JSON.stringify(want) : got === want;
    if (!same) { fails++; n.log('FAIL ' + what + ': got ' + show(got) + ', want ' + show(want)); }
}
)JS";

}  // namespace

// The newline before fails keeps a closing // comment in the body from swallowing it.
std::string check_lib(const std::string& body) { return kPrelude + body + "\nfails\n"; }

RunResult ScriptChecks::run_checks(const std::string& body, RunOptions opts) {
    inst.write_lib(check_lib(body));
    if (opts.args.empty()) opts.args = {"-N", "door.js"};
    return inst.run(opts);
}

void ScriptChecks::expect_checks(const std::string& body, RunOptions opts) {
    RunResult r = run_checks(body, std::move(opts));
    EXPECT_TRUE(r.exited) << r.out;
    EXPECT_EQ(0, r.exit_code) << inst.log() << r.out;
}
