#pragma once
// Natives that compile and run script code in fresh global environments of
// the one engine heap.
#include <duktape.h>

// newglobal(proto): [thread, its global object]; the global inherits from
// `proto` (an object, or nothing for undefined). Other values make the engine
// throw its type error.
duk_ret_t n_newglobal(duk_context* ctx);
// compile(target, source, file name): the compiled global code, bound to the
// thread `target` when it is one (else to the calling thread), or an object
// whose "error" property holds the compile error.
duk_ret_t n_compile(duk_context* ctx);
