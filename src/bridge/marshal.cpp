#include "bridge/marshal.h"

#include <cmath>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

// Whole strings are scanned (file contents, long lines): eight words at a
// time, OR-ed together, which the compiler turns into vector code.
bool has_high_byte(std::string_view s) {
    const char* p = s.data();
    const size_t n = s.size();
    size_t i = 0;
    for (; i + 64 <= n; i += 64) {
        uint64_t acc = 0;
        for (size_t k = 0; k < 64; k += 8) {
            uint64_t w;
            std::memcpy(&w, p + i + k, 8);
            acc |= w;
        }
        if (acc & 0x8080808080808080ull) return true;
    }
    for (; i < n; ++i)
        if (static_cast<unsigned char>(p[i]) >= 0x80) return true;
    return false;
}

// A word loaded from memory with its first byte in the low bits.
uint64_t le64(uint64_t w) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return __builtin_bswap64(w);
#else
    return w;
#endif
}

}  // namespace

size_t latin1_to_utf8_size(std::string_view in) {
    size_t n = in.size();
    for (unsigned char c : in)
        if (c >= 0x80) ++n;
    return n;
}

size_t latin1_to_utf8(std::string_view in, char* out) {
    size_t o = 0;
    for (unsigned char c : in) {
        if (c < 0x80) {
            out[o++] = char(c);
        } else {
            out[o++] = char(0xC0 | (c >> 6));
            out[o++] = char(0x80 | (c & 0x3F));
        }
    }
    return o;
}

size_t utf8_to_latin1(std::string_view text, char* out) {
    // Plain locals: stores through `out` may alias anything, the view included.
    const char* const in = text.data();
    const size_t n = text.size();
    size_t o = 0;
    size_t i = 0;
    while (i < n) {
#ifdef __SSE2__
        // Sixteen bytes at a time: a plain run is copied up to its first high
        // byte (the store may run past it, within `out`: o never passes i),
        // and eight characters U+0080-U+00FF in a row are packed at once.
        if (i + 16 <= n) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
            const unsigned high = unsigned(_mm_movemask_epi8(v));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o), v);
            if (high == 0) {
                i += 16;
                o += 16;
                continue;
            }
            const unsigned plain = unsigned(__builtin_ctz(high));
            if (plain > 0) {
                i += plain;
                o += plain;
                continue;
            }
            const __m128i pairs = _mm_and_si128(v, _mm_set1_epi16(short(0xC0FE)));
            if (_mm_movemask_epi8(_mm_cmpeq_epi16(pairs, _mm_set1_epi16(short(0x80C2)))) == 0xFFFF) {
                const __m128i lead = _mm_slli_epi16(_mm_and_si128(v, _mm_set1_epi16(0x0003)), 6);
                const __m128i tail = _mm_and_si128(_mm_srli_epi16(v, 8), _mm_set1_epi16(0x003F));
                const __m128i packed = _mm_packus_epi16(_mm_or_si128(lead, tail), _mm_setzero_si128());
                _mm_storel_epi64(reinterpret_cast<__m128i*>(out + o), packed);
                i += 16;
                o += 8;
                continue;
            }
        }
#endif
        // Plain text goes eight bytes at a time.
        if (i + 8 <= n) {
            uint64_t w;
            std::memcpy(&w, in + i, 8);
            if ((w & 0x8080808080808080ULL) == 0) {
                std::memcpy(out + o, &w, 8);
                i += 8;
                o += 8;
                continue;
            }
            // Four characters U+0080-U+00FF (lead 0xC2 or 0xC3, then a
            // continuation byte), as CP437 art is full of, at once.
            const uint64_t bytes_le = le64(w);
            if ((bytes_le & 0xC0FEC0FEC0FEC0FEULL) == 0x80C280C280C280C2ULL) {
                const uint64_t v = ((bytes_le & 0x0003000300030003ULL) << 6) | ((bytes_le >> 8) & 0x003F003F003F003FULL);
                out[o] = char(v);
                out[o + 1] = char(v >> 16);
                out[o + 2] = char(v >> 32);
                out[o + 3] = char(v >> 48);
                i += 8;
                o += 4;
                continue;
            }
        }
        unsigned char b = static_cast<unsigned char>(in[i++]);
        if (b < 0x80) {
            out[o++] = char(b);
            continue;
        }
        // Two-byte characters (all of U+0080-U+00FF among them) directly.
        if ((b & 0xE0) == 0xC0 && i < n && (static_cast<unsigned char>(in[i]) & 0xC0) == 0x80) {
            const uint32_t value = (uint32_t(b & 0x1F) << 6) | (static_cast<unsigned char>(in[i++]) & 0x3F);
            out[o++] = value > 0xFF ? '?' : char(value);
            continue;
        }
        uint32_t value;
        int more;
        if ((b & 0xE0) == 0xC0) {
            value = b & 0x1F;
            more = 1;
        } else if ((b & 0xF0) == 0xE0) {
            value = b & 0x0F;
            more = 2;
        } else if ((b & 0xF8) == 0xF0) {
            value = b & 0x07;
            more = 3;
        } else {
            value = b;  // a stray continuation byte or 0xF8-0xFF stands for itself
            more = 0;
        }
        // A sequence cut short keeps the bits gathered so far; the byte that
        // broke it starts the next character.
        while (more > 0 && i < n && (static_cast<unsigned char>(in[i]) & 0xC0) == 0x80) {
            value = (value << 6) | (static_cast<unsigned char>(in[i++]) & 0x3F);
            --more;
        }
        out[o++] = value > 0xFF ? '?' : char(value);
    }
    return o;
}

std::string latin1_to_utf8(std::string_view in) {
    std::string out(latin1_to_utf8_size(in), '\0');
    latin1_to_utf8(in, out.data());
    return out;
}

std::string utf8_to_latin1(std::string_view in) {
    std::string out(in.size(), '\0');
    out.resize(utf8_to_latin1(in, out.data()));
    return out;
}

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
