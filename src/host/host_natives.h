#pragma once
// Natives of the host core.
#include <duktape.h>

// log(text): appends one line to QOVA.LOG; returns undefined.
duk_ret_t n_log(duk_context* ctx);
