#pragma once
// Runtime libraries that check natives from inside the door: eq(what, got,
// want) logs "FAIL ..." to QOVA.LOG for each mismatch, and the library's
// completion value (so the exit code) is the number of failures.
#include <string>

// `body` wrapped with the check prelude and the failure count as completion value.
std::string check_lib(const std::string& body);
