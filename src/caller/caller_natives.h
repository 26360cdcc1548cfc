#pragma once
// Natives of the caller connection: output, input, carrier, local screen.
#include <duktape.h>

// cwrite(text): shows text on the local screen and sends it to the caller; undefined.
duk_ret_t n_cwrite(duk_context* ctx);
// local(text): writes text to the local sysop screen only; undefined.
duk_ret_t n_local(duk_context* ctx);
// cread(ms): caller input within ms milliseconds; "" on time-out, null once the caller is gone.
duk_ret_t n_cread(duk_context* ctx);
// online(): whether the caller is still connected.
duk_ret_t n_online(duk_context* ctx);
// hangup(): drops the caller; undefined.
duk_ret_t n_hangup(duk_context* ctx);
// title(text): sets the console window's title; undefined.
duk_ret_t n_title(duk_context* ctx);
