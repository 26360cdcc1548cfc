/*
 * Runs the string push inside duk_safe_call, so an engine error unwinds only that far.
 */
#include "bridge/push_guard.h"

#include "bridge/marshal.h"

namespace {

duk_ret_t push_view(duk_context* ctx, void* udata) {
    push_host_string(ctx, *static_cast<std::string_view*>(udata));
    return 1;
}

}  // namespace

bool try_push_host_string(duk_context* ctx, std::string_view s) {
    // One result slot is left either way, holding the string or the error.
    if (duk_safe_call(ctx, push_view, &s, 0, 1) == DUK_EXEC_SUCCESS) return true;
    duk_pop(ctx);  // [ ... err ] -> [ ... ]
    return false;
}
