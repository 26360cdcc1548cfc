#include "caller/caller_natives.h"

#include <string>

#include "bridge/marshal.h"
#include "caller/connection.h"
#include "caller/local_screen.h"

duk_ret_t n_cwrite(duk_context* ctx) {
    caller_write(get_string_arg(ctx, 0));
    return 0;
}

duk_ret_t n_local(duk_context* ctx) {
    local_screen_write(get_string_arg(ctx, 0));
    return 0;
}

duk_ret_t n_cread(duk_context* ctx) {
    const int32_t timeout_ms = get_int_arg(ctx, 0);
    // Static: an engine error while pushing leaves nothing to destroy.
    static std::string input;
    input = caller_read(timeout_ms);
    if (!input.empty()) {
        push_host_string(ctx, input);
    } else if (caller.carrier) {
        duk_push_string(ctx, "");
    } else {
        duk_push_null(ctx);
    }
    return 1;
}

duk_ret_t n_online(duk_context* ctx) {
    duk_push_boolean(ctx, caller_online());
    return 1;
}

duk_ret_t n_hangup(duk_context* ctx) {
    caller_hangup();
    duk_push_int(ctx, caller_end_signal());
    return 1;
}

duk_ret_t n_title(duk_context* ctx) {
    local_title(get_string_arg(ctx, 0));
    return 0;
}
