#include "bridge/native_table.h"

#include <iterator>

#include "host/host_natives.h"
#include "net/net_natives.h"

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
    {"net_open", n_net_open, 0},
    {"net_connect", n_net_connect, 4},
    {"net_tls", n_net_tls, 2},
    {"net_send", n_net_send, 2},
    {"net_recv", n_net_recv, 3},
    {"net_poll", n_net_poll, 3},
    {"net_close", n_net_close, 1},
    {"net_connected", n_net_connected, 1},
    {"net_error", n_net_error, 1},
};

}  // namespace

void native_register(duk_context* ctx, const char* name, duk_c_function fn, duk_idx_t nargs) {
    duk_push_c_function(ctx, fn, nargs);
    duk_put_prop_string(ctx, -2, name);
}

void native_register_all(duk_context* ctx) {
    for (const NativeEntry& e : kNatives) native_register(ctx, e.name, e.fn, e.nargs);
}
