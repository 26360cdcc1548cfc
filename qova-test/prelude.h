#pragma once
// The harness's own script: the calls a test uses (test, door, assert...),
// written in JavaScript (prelude.js) over the natives of script_host.cpp.
// The build compiles prelude.js into this array.

// Source of a function expression (N, fileName, testFn) that runs a test
// file and returns [passed, failed]; NUL-terminated.
extern const char kPrelude[];
