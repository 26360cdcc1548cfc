#pragma once
// The table of natives that scripts reach through the global object `__n`.
#include <duktape.h>

// Registers every native, in table order, on the object at the top of the stack.
void native_register_all(duk_context* ctx);
