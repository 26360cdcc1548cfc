/*
 * Connects script calls to the socket table: arguments are converted from the engine's stack, the
 * socket work is done by the sock_ functions, and the outcome is pushed back as a plain value. No
 * connection state is kept here; the integer handle is what links one call to the next. Returning
 * 1 hands the pushed value to the script, and 0 gives undefined.
 */
#include "net/net_natives.h"

#include "bridge/marshal.h"
#include "net/socket_table.h"

duk_ret_t n_net_open(duk_context* ctx) {
    duk_push_int(ctx, sock_open());
    return 1;
}

duk_ret_t n_net_connect(duk_context* ctx) {
    int32_t handle = get_int_arg(ctx, 0);
    std::string_view host = get_string_arg(ctx, 1);  // may run script code, so the slot is looked up after it
    auto port = static_cast<uint16_t>(get_int_arg(ctx, 2));
    int32_t timeout = get_int_arg(ctx, 3);
    duk_push_boolean(ctx, sock_connect(handle, host, port, timeout));
    return 1;
}

duk_ret_t n_net_tls(duk_context* ctx) {
    int32_t handle = get_int_arg(ctx, 0);
    std::string_view host = get_string_arg(ctx, 1);
    duk_push_boolean(ctx, sock_start_tls(handle, host));
    return 1;
}

duk_ret_t n_net_send(duk_context* ctx) {
    int32_t handle = get_int_arg(ctx, 0);
    std::string_view data = get_string_arg(ctx, 1);
    duk_push_number(ctx, double(sock_send(handle, data)));
    return 1;
}

duk_ret_t n_net_recv(duk_context* ctx) {
    // One static buffer serves all calls. It is filled only after the last argument is converted,
    // so script code run by a conversion cannot overwrite received bytes before they are pushed.
    static char buf[kNetRecvMax];
    int32_t handle = get_int_arg(ctx, 0);
    int32_t max = get_int_arg(ctx, 1);
    int32_t timeout = get_int_arg(ctx, 2);
    int n = sock_recv(handle, max, timeout, buf);
    // Zero is not a failure and becomes "". Both "" and null are falsy in a script, so callers
    // must compare with null to see the end.
    if (n < 0) {
        duk_push_null(ctx);
    } else {
        push_host_string(ctx, std::string_view(buf, size_t(n)));
    }
    return 1;
}

duk_ret_t n_net_poll(duk_context* ctx) {
    int32_t handle = get_int_arg(ctx, 0);
    int32_t timeout = get_int_arg(ctx, 1);
    // Script truthiness decides: undefined and 0 wait for reading, while any non-empty string,
    // even "false", waits for writing.
    bool for_writing = duk_to_boolean(ctx, 2);
    duk_push_boolean(ctx, sock_poll(handle, timeout, for_writing));
    return 1;
}

duk_ret_t n_net_close(duk_context* ctx) {
    sock_close(get_int_arg(ctx, 0));
    return 0;
}

duk_ret_t n_net_connected(duk_context* ctx) {
    TNetSock* s = sock_slot(get_int_arg(ctx, 0));
    // The null test must come first; a handle without a slot then reads as not connected.
    duk_push_boolean(ctx, s != nullptr && s->connected);
    return 1;
}

duk_ret_t n_net_error(duk_context* ctx) {
    TNetSock* s = sock_slot(get_int_arg(ctx, 0));
    // The slot's text lives in static storage, so a failing push leaves nothing behind.
    push_host_string(ctx, s != nullptr ? std::string_view(s->error_text) : std::string_view("invalid socket"));
    return 1;
}
