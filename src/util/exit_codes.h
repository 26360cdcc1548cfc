#pragma once
// The exit codes qova ends with, one for each way a door ends that a BBS
// may want to tell apart. The host gives its own (1 to 3); the runtime
// library gives the endings it sees (lib/qova.js, EXIT_CODES), and
// tests/blackbox/door_endings_test.cpp keeps the two in step. 0 is a door
// that finished, and a door's exit(code) ends with that code.

// qova could not start the door: usage shown, no script, no engine, no lib/qova.js.
constexpr int kExitNotStarted = 1;
// An uncaught error in the door or the runtime library, or a door that did
// not end within its grace after the caller left.
constexpr int kExitError = 2;
// The engine reported a fatal error.
constexpr int kExitEngineFatal = 3;
// The caller dropped carrier or stopped reading.
constexpr int kExitCarrier = 4;
// The door hung up on the caller with hangup().
constexpr int kExitHangup = 5;
// The caller typed nothing for the idle limit.
constexpr int kExitIdle = 6;
// The time for the call ran out.
constexpr int kExitTime = 7;
// The BBS ended the door with SIGHUP or SIGTERM.
constexpr int kExitBbs = 8;

// Whether `code` is one of the call's own endings (carrier to BBS), which
// are no fault of the door: logged and reported as quietly as code 0.
constexpr bool is_call_ending(int code) { return code >= kExitCarrier && code <= kExitBbs; }

// A few words on what ended a door with `code`, for a log line ("carrier
// lost"); nullptr for 0 and for codes qova does not give.
const char* exit_code_meaning(int code);
