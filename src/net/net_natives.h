#pragma once
// Natives of the outbound network: TCP client connections, optionally over
// TLS. Handles index the socket table; failures are sentinel results, with a
// text for net_error where one applies.
#include <duktape.h>

// net_open(): the lowest free handle, or -1 when all 32 are in use.
duk_ret_t n_net_open(duk_context* ctx);
// net_connect(handle, host, port, timeout): true when connected.
duk_ret_t n_net_connect(duk_context* ctx);
// net_tls(handle, host): true when the connection now runs over TLS.
duk_ret_t n_net_tls(duk_context* ctx);
// net_send(handle, data): the count of bytes sent, or -1.
duk_ret_t n_net_send(duk_context* ctx);
// net_recv(handle, max, timeout): the bytes received, "" when none came in
// time, null when the connection is over or the handle unusable.
duk_ret_t n_net_recv(duk_context* ctx);
// net_poll(handle, timeout, for_writing): true when ready.
duk_ret_t n_net_poll(duk_context* ctx);
// net_close(handle): releases the handle; undefined.
duk_ret_t n_net_close(duk_context* ctx);
// net_connected(handle): true when the handle is valid and connected.
duk_ret_t n_net_connected(duk_context* ctx);
// net_error(handle): the handle's latest failure text, or "invalid socket".
duk_ret_t n_net_error(duk_context* ctx);
