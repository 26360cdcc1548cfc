#pragma once
// The table of natives that scripts reach through the global object `__n`.
#include <duktape.h>

// Pushes `fn` with its fixed argument count and stores it as property `name`
// of the object just below the top of the value stack.
void native_register(duk_context* ctx, const char* name, duk_c_function fn, duk_idx_t nargs);
// Registers every native, in table order, on the object at the top of the stack.
void native_register_all(duk_context* ctx);
