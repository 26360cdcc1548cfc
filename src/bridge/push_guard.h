#pragma once
// Pushing results that may be too large for the engine: the failure comes
// back as false instead of an engine error, so a native can answer with its
// own failure value and keep its state unchanged.
#include <string_view>

#include <duktape.h>

// Pushes `s` as with push_host_string; false, with nothing pushed, when the
// engine cannot hold it (out of memory, or longer than an engine string).
bool try_push_host_string(duk_context* ctx, std::string_view s);
