#include "bridge/marshal.h"

#include <cmath>
#include <cstring>

std::string_view get_string_arg(duk_context* ctx, duk_idx_t idx) {
    idx = duk_normalize_index(ctx, idx);
    duk_size_t len = 0;
    // A string is read as it is; only other values need the protected ToString.
    const char* text =
        duk_is_string(ctx, idx) ? duk_get_lstring(ctx, idx, &len) : duk_safe_to_lstring(ctx, idx, &len);
    if (text == nullptr || len == 0) return {};
    std::string_view utf8(text, len);
    if (!has_high_byte(utf8)) return utf8;
    // The converted bytes live in an engine buffer that replaces the argument,
    // so they stay alive (and reachable by the collector) until the native returns.
    char* buf = static_cast<char*>(duk_push_fixed_buffer(ctx, len));
    size_t n = utf8_to_latin1(utf8, buf);
    duk_replace(ctx, idx);
    return std::string_view(buf, n);
}

int64_t get_int64_arg(duk_context* ctx, duk_idx_t idx) {
    double d = duk_get_number(ctx, idx);
    if (std::isnan(d) || std::fabs(d) >= 9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(d);  // truncates toward zero
}

int32_t get_int_arg(duk_context* ctx, duk_idx_t idx) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(get_int64_arg(ctx, idx))));
}

bool is_absent(duk_context* ctx, duk_idx_t idx) {
    duk_int_t t = duk_get_type(ctx, idx);
    return t == DUK_TYPE_NONE || t == DUK_TYPE_UNDEFINED || t == DUK_TYPE_NULL;
}

void push_host_string(duk_context* ctx, std::string_view s) {
    // The one read of `s`: interning runs no finalizer, so the bytes reach the
    // engine unchanged even when they live in scratch that script code reuses.
    duk_push_lstring(ctx, s.data(), s.size());  // [ ... raw ]
    duk_size_t len = 0;
    const char* raw = duk_get_lstring(ctx, -1, &len);
    const std::string_view copy(raw, len);  // engine memory, held by the stack
    if (!has_high_byte(copy)) return;
    size_t need = latin1_to_utf8_size(copy);
    char small[256];
    if (need <= sizeof small) {
        size_t n = latin1_to_utf8(copy, small);
        duk_push_lstring(ctx, small, n);  // [ ... raw text ]
        duk_remove(ctx, -2);
        return;
    }
    char* buf = static_cast<char*>(duk_push_fixed_buffer(ctx, need));  // [ ... raw buf ]
    size_t n = latin1_to_utf8(copy, buf);
    duk_push_lstring(ctx, buf, n);  // [ ... raw buf text ]
    duk_remove(ctx, -2);
    duk_remove(ctx, -2);
}

void push_host_strings(duk_context* ctx, std::string_view joined, char separator) {
    duk_push_lstring(ctx, joined.data(), joined.size());  // [ ... raw ]
    duk_size_t len = 0;
    const char* raw = duk_get_lstring(ctx, -1, &len);
    duk_push_array(ctx);  // [ ... raw array ]
    duk_uarridx_t index = 0;
    size_t start = 0;
    while (start < len) {
        const char* end = static_cast<const char*>(std::memchr(raw + start, separator, len - start));
        const size_t stop = end != nullptr ? size_t(end - raw) : len;
        push_host_string(ctx, std::string_view(raw + start, stop - start));
        duk_put_prop_index(ctx, -2, index++);
        start = stop + 1;
    }
    duk_remove(ctx, -2);  // [ ... array ]
}
