#include "host/native_table.h"

#include <iterator>

#include "bridge/script_natives.h"
#include "caller/caller_natives.h"
#include "caller/output.h"
#include "host/host_natives.h"
#include "natives/natives.h"
#include "net/net_natives.h"

namespace {

// Marks a native that may wait (for the caller, the clock, a program or the
// network): the output the caller connection has gathered goes out first,
// so the caller sees everything written before the door waits.
constexpr bool kWaits = true;

// One row per native, in registration order, which is also the order in which
// scripts enumerate `__n`. nargs is fixed: missing arguments arrive as
// undefined, extra ones are dropped.
struct NativeEntry {
    const char* name;
    duk_c_function fn;
    duk_idx_t nargs;
    bool waits = false;
};

const NativeEntry kNatives[] = {
    {"fopen", n_fopen, 2},
    {"fclose", n_fclose, 1},
    {"fread", n_fread, 2},
    {"freadln", n_freadln, 1},
    {"fwrite", n_fwrite, 2},
    {"fseek", n_fseek, 2},
    {"ftell", n_ftell, 1},
    {"fsize", n_fsize, 1},
    {"ftrunc", n_ftrunc, 2},
    {"fflush", n_fflush, 1},
    {"flock", n_flock, 4},
    {"ferr", n_ferr, 0},
    {"exists", n_exists, 1},
    {"isdir", n_isdir, 1},
    {"remove", n_remove, 1},
    {"rename", n_rename, 2},
    {"copy", n_copy, 2},
    {"psize", n_psize, 1},
    {"pdate", n_pdate, 1},
    {"mkdir", n_mkdir, 1},
    {"dir", n_dir, 1},
    {"readfile", n_readfile, 1},
    {"fullpath", n_fullpath, 1},
    {"sleep", n_sleep, 1, kWaits},
    {"ticks", n_ticks, 0},
    {"cwrite", n_cwrite, 1},
    {"local", n_local, 1},
    {"cread", n_cread, 1, kWaits},
    {"online", n_online, 0},
    {"hangup", n_hangup, 0},
    {"title", n_title, 1},
    {"log", n_log, 1},
    {"getenv", n_getenv, 1},
    {"newglobal", n_newglobal, 1},
    {"compile", n_compile, 3},
    {"net_open", n_net_open, 0},
    {"net_connect", n_net_connect, 4, kWaits},
    {"net_tls", n_net_tls, 2, kWaits},
    {"net_send", n_net_send, 2, kWaits},
    {"net_recv", n_net_recv, 3, kWaits},
    {"net_poll", n_net_poll, 3, kWaits},
    {"net_close", n_net_close, 1},
    {"net_connected", n_net_connected, 1},
    {"net_error", n_net_error, 1},
    {"exec", n_exec, 1, kWaits},
};
static_assert(std::size(kNatives) == 45, "scripts see exactly 45 natives");

// A waiting native's entry point: its row is the function's magic.
duk_ret_t flush_then_call(duk_context* ctx) {
    caller_flush();
    return kNatives[duk_get_current_magic(ctx)].fn(ctx);
}

}  // namespace

// Each native is pushed with its fixed argument count and stored under its
// name on the object at the top of the value stack.
void native_register_all(duk_context* ctx) {
    for (size_t i = 0; i < std::size(kNatives); ++i) {
        const NativeEntry& e = kNatives[i];
        duk_push_c_function(ctx, e.waits ? flush_then_call : e.fn, e.nargs);
        if (e.waits) duk_set_magic(ctx, -1, duk_int_t(i));
        duk_put_prop_string(ctx, -2, e.name);
    }
}
