#include "script_checks.h"

namespace {

const char kPrelude[] = R"JS(var n = __n, fails = 0;
function show(v) { return typeof v === 'string' || typeof v === 'object' ? JSON.stringify(v) : String(v); }
function eq(what, got, want) {
    var same = (typeof want === 'object' && want !== null) ? JSON.stringify(got) === JSON.stringify(want) : got === want;
    if (!same) { fails++; n.log('FAIL ' + what + ': got ' + show(got) + ', want ' + show(want)); }
}
)JS";

}  // namespace

std::string check_lib(const std::string& body) { return kPrelude + body + "\nfails\n"; }
