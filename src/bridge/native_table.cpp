#include "bridge/native_table.h"

#include <iterator>

#include "bridge/script_natives.h"
#include "host/host_natives.h"

namespace {

// One row per native, in registration order, which is also the order in which
// scripts enumerate `__n`. nargs is fixed: missing arguments arrive as
// undefined, extra ones are dropped.
struct NativeEntry {
    const char* name;
    duk_c_function fn;
    duk_idx_t nargs;
};

const NativeEntry kNatives[] = {
    {"log", n_log, 1},
    {"newglobal", n_newglobal, 1},
    {"compile", n_compile, 3},
};

}  // namespace

void native_register(duk_context* ctx, const char* name, duk_c_function fn, duk_idx_t nargs) {
    duk_push_c_function(ctx, fn, nargs);
    duk_put_prop_string(ctx, -2, name);
}

void native_register_all(duk_context* ctx) {
    for (const NativeEntry& e : kNatives) native_register(ctx, e.name, e.fn, e.nargs);
}
