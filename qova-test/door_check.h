#pragma once
// qova-test --check: compiles doors and the files they include or require,
// without running them, by the library's own loader rules. The library
// (lib/qova.js beside this program) runs in an engine here with the host's
// compile natives, and gives the harness its kit instead of running a door.
#include <string>
#include <vector>

// The parser that finds include and require calls, and its walker, from the
// build's copy of the packages; and the harness's check script (check.js).
extern const char kAcorn[];
extern const char kAcornWalk[];
extern const char kCheckScript[];

// Checks each door, printing "file:line: message" for each problem (notes
// as "file:line: note: message"); 0 when every file compiled, 1 when one did
// not or could not be read, 2 when the check cannot run.
int check_doors(const std::vector<std::string>& doors);
