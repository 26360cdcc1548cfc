#pragma once
// Crossing the border between script values and host values. A host string
// is a byte string; at the border byte 0x00-0xFF stands for U+0000-U+00FF,
// and characters above U+00FF that reach the host become "?".
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <duktape.h>

#include "util/text.h"

// Argument `idx` converted with the language's ToString, as a host string.
// Never throws for the conversion itself (a throwing toString gives the
// thrown value's text), but may run script code and may run out of memory.
// The view stays valid until the native returns.
std::string_view get_string_arg(duk_context* ctx, duk_idx_t idx);
// Argument `idx` as a number truncated toward zero; non-numbers, NaN,
// infinities and magnitudes of 2^63 or more give INT64_MIN.
int64_t get_int64_arg(duk_context* ctx, duk_idx_t idx);
// The low 32 bits of get_int64_arg, as a signed value (non-numbers give 0).
int32_t get_int_arg(duk_context* ctx, duk_idx_t idx);
// True when argument `idx` is missing, undefined or null.
bool is_absent(duk_context* ctx, duk_idx_t idx);
// Pushes a host string as an engine string (zero bytes preserved). The bytes
// of `s` are read once, by the first engine call, so they may live in scratch
// that script code run by the engine (a finalizer) reuses or frees later.
void push_host_string(duk_context* ctx, std::string_view s);
// Pushes an array of host strings: the pieces of `joined`, each ended by a
// `separator` byte (or by the end), read once as push_host_string reads.
void push_host_strings(duk_context* ctx, std::string_view joined, char separator);
