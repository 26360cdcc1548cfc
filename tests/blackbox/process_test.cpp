// The clock, environment and shell command natives as a door sees them.
#include <gtest/gtest.h>

#include "harness.h"
#include "script_checks.h"

namespace {

struct ProcessNatives : ScriptChecks {};

}  // namespace

TEST_F(ProcessNatives, ExecExitStatus) {
    // The shell keeps only the low 8 bits of a status, so exit 300 gives 300 - 256 = 44. A command
    // killed by a signal gives 0, the same as success. In the last check, bit 0x1000 of the
    // ignored-signal mask stands for signal 13, SIGPIPE.
    RunResult r = run_checks(R"JS(
eq('exit 3', n.exec('exit 3'), 3);
eq('true', n.exec('true'), 0);
eq('exit 300 wraps in the shell', n.exec('exit 300'), 44);
eq('not found', n.exec('no-such-command-here 2>/dev/null'), 127);
eq('empty runs nothing', n.exec(''), 0);
eq('killed by a signal', n.exec('kill -9 $$'), 0);
eq('missing argument runs "undefined"', n.exec(), 127);
eq('output goes to the console', n.exec('echo from-the-command'), 0);
eq('current directory', n.exec('test -f door.js'), 0);
eq('SIGPIPE back to its default', n.exec("st=$(awk '/^SigIgn/ {print $2}' /proc/self/status); [ $(( 0x$st & 0x1000 )) -eq 0 ]"), 0);
)JS");
    EXPECT_EQ(0, r.exit_code) << inst.log();
    EXPECT_NE(std::string::npos, r.out.find("from-the-command\n"));
}

TEST_F(ProcessNatives, ExecWithChildStatusIgnored) {
    // Started with SIGCHLD ignored, the system reaps the command itself and
    // the wait can never succeed: the result is 255, and the door goes on.
    inst.write_lib(check_lib(R"JS(
eq('exit 3 unseen', n.exec('exit 3'), 255);
eq('still running', n.exec('true'), 255);
)JS"));
    RunOptions o;
    // An ignored signal stays ignored across exec, so env can set this up before the door starts.
    o.args = {"--ignore-signal=CHLD", "./qova", "-N", "door.js"};
    o.cwd = inst.dir();
    o.timeout_ms = 20000;
    Process p;
    p.start("/usr/bin/env", o);
    RunResult r = p.finish();
    // A door that kept waiting for the vanished child would run into the 20-second limit.
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(0, r.exit_code) << inst.log() << r.out;
}

TEST_F(ProcessNatives, Getenv) {
    RunOptions o;
    // The value holds a second = and a byte above 0x7F: only the first = separates, and the byte
    // becomes U+00E9.
    o.env = {"QOVA_TEST_VAR=a=b\xE9", "QOVA_TEST_EMPTY="};
    RunResult r = run_checks(R"JS(
eq('PATH', n.getenv('PATH').length > 0, true);
eq('value after the first =', n.getenv('QOVA_TEST_VAR'), 'a=b\u00e9');
eq('empty', n.getenv('QOVA_TEST_EMPTY'), '');
eq('unset', n.getenv('QOVA_TEST_UNSET'), '');
eq('case-sensitive', n.getenv('qova_test_var'), '');
eq('a name with =', n.getenv('QOVA_TEST_VAR=a'), '');
eq('missing argument', n.getenv(), '');
)JS",
                             o);
    EXPECT_EQ(0, r.exit_code) << inst.log();
}

TEST_F(ProcessNatives, SleepAndTicks) {
    // The string '100000' must not be taken as 100 seconds; the 5000 ms bound leaves room for a
    // slow machine and still catches that.
    RunResult r = run_checks(R"JS(
var t0 = n.ticks();
eq('ticks is a whole number', t0 === Math.floor(t0), true);
eq('sleep gives undefined', n.sleep(250), undefined);
var t1 = n.ticks();
eq('slept at least 250 ms', t1 - t0 >= 250, true);
n.sleep(-5); n.sleep('100000'); n.sleep(); n.sleep(NaN);
eq('the others return at once', n.ticks() - t1 < 5000, true);
eq('never backwards', n.ticks() >= t1, true);
)JS");
    EXPECT_EQ(0, r.exit_code) << inst.log();
}
