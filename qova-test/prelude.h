#pragma once
// The harness's own script: the calls a test uses (test, door, assert...),
// written in JavaScript over the natives of script_host.cpp.

// Source of a function expression (N, fileName, testFn) that runs a test
// file and returns [passed, failed].
extern const char kPrelude[];
