// newglobal and compile: fresh global environments and compile failures as values.
#include <gtest/gtest.h>

#include "harness.h"

namespace {

// Runs a library whose checks call fail(n) on the first broken expectation;
// the exit code is 0 when all hold.
int run_checks(const std::string& body) {
    TempInstall inst;
    inst.write_file("door.js", "");
    // Only the first failing number is kept: if checks 2 and 3 both fail, the exit code is 2.
    // Check numbers must not be 0, which would read as success.
    inst.write_lib("var failed = 0; function check(n, ok) { if (!ok && !failed) failed = n; }\n" + body +
                   "\nfailed");
    RunResult r = inst.run({"door.js"});
    // A run that did not exit by itself gives -1, so it cannot pass for success.
    if (!r.exited) return -1;
    return r.exit_code;
}

}  // namespace

// newglobal returns a pair: the first element is the target handed to compile, the second is the
// new global object. With no argument that object has a null prototype, so __n is not visible
// inside.
TEST(ScriptNatives, NewGlobalWithoutPrototype) {
    EXPECT_EQ(0, run_checks(R"(
        var pair = __n.newglobal();
        check(1, Array.isArray(pair) && pair.length === 2);
        check(2, typeof pair[0] === 'object' && typeof pair[1] === 'object');
        check(3, Object.getPrototypeOf(pair[1]) === null);
        var f = __n.compile(pair[0], 'typeof __n', 'x.js');
        check(4, typeof f === 'function' && f() === 'undefined');
    )"));
}

// The library's global is the prototype, so scripts inside can read shared and __n, but assigning
// shared = 7 creates a property on the new global and leaves the library's value at 1.
TEST(ScriptNatives, NewGlobalInheritsFromPrototypeAndKeepsAssignments) {
    EXPECT_EQ(0, run_checks(R"(
        var lib = this;
        var shared = 1;
        var pair = __n.newglobal(lib);
        var f = __n.compile(pair[0], 'var x = 5; shared = 7; x * 2', 'door.js');
        check(1, f() === 10);
        check(2, pair[1].x === 5 && typeof x === 'undefined');
        check(3, shared === 1 && pair[1].shared === 7);
        check(4, __n.compile(pair[0], 'typeof __n.log', 'a.js')() === 'function');
        // The fresh environment has built-ins of its own.
        check(5, __n.compile(pair[0], 'Array', 'b.js')() !== Array);
    )"));
}

// The check number is 10 plus the index, so exit code 11 points at null.
TEST(ScriptNatives, NewGlobalRefusesOtherPrototypes) {
    EXPECT_EQ(0, run_checks(R"(
        [1, null, true, 'x'].forEach(function (v, i) {
            var threw = false;
            try { __n.newglobal(v); } catch (e) { threw = e.name === 'TypeError'; }
            check(10 + i, threw);
        });
    )"));
}

// None of these four targets comes from newglobal, so the code runs in the caller's own global,
// where decl0 to decl3 must appear. The last argument of forEach keeps "this" as that global
// inside the callback.
TEST(ScriptNatives, CompileInCallingThreadForOtherTargets) {
    EXPECT_EQ(0, run_checks(R"(
        [undefined, null, {}, this].forEach(function (t, i) {
            var f = __n.compile(t, 'var decl' + i + ' = ' + i + '; decl' + i, 'c.js');
            check(10 + i, f() === i && this['decl' + i] === i);
        }, this);
    )"));
}

// compile returns an object with an error member instead of throwing, so callers must test the
// type of the result before calling it.
TEST(ScriptNatives, CompileFailuresAreValues) {
    EXPECT_EQ(0, run_checks(R"(
        var r = __n.compile(undefined, '1 +', 'bad.js');
        check(1, typeof r === 'object' && r.error instanceof SyntaxError);
        var n = __n.compile(undefined, 42, 'num.js');
        check(2, typeof n === 'object' && n.error instanceof TypeError);
        var pair = __n.newglobal(this);
        var t = __n.compile(pair[0], 'var = ;', 'bad2.js');
        // The error belongs to the target thread's own built-ins.
        check(3, t.error.name === 'SyntaxError' && !(t.error instanceof SyntaxError));
    )"));
}

TEST(ScriptNatives, CompileIgnoresInterpreterLineAndRecordsFileName) {
    EXPECT_EQ(0, run_checks(R"(
        var f = __n.compile(undefined, '#!/usr/bin/qova\n3', 'she.js');
        check(1, typeof f === 'function' && f() === 3);
        var g = __n.compile(undefined, '\n\nthrow new Error("boom")', '/doors/named.js');
        var stack = '';
        try { g(); } catch (e) { stack = String(e.stack); }
        check(2, stack.indexOf('/doors/named.js:3') >= 0);
    )"));
}

// marker exists only on the new global's prototype. who must find it there although the caller's
// global has no such name.
TEST(ScriptNatives, FunctionKeepsItsEnvironmentWhenCalledElsewhere) {
    EXPECT_EQ(0, run_checks(R"(
        var pair = __n.newglobal({marker: 'proto'});
        var f = __n.compile(pair[0], 'function who() { return marker; } who', 'e.js');
        var who = f();
        check(1, who() === 'proto');
        check(2, typeof marker === 'undefined');
    )"));
}
