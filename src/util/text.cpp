#include "util/text.h"

#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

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

namespace {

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
    for (unsigned char c : in) o += utf8_encode(c, out + o);
    return o;
}

void append_utf8(std::string& out, uint32_t cp) {
    char buf[4];
    out.append(buf, utf8_encode(cp, buf));
}

uint32_t utf8_next(const unsigned char*& p, const unsigned char* end) {
    const unsigned char* start = p;
    unsigned char c = *p++;
    if (c < 0x80) return c;
    int more = c >= 0xF8 ? -1 : c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : -1;
    if (more < 0) return 0xFFFD;
    uint32_t cp = c & (0x3F >> more);
    for (int i = 0; i < more; ++i) {
        if (p == end || (*p & 0xC0) != 0x80) {
            p = start + 1;
            return 0xFFFD;
        }
        cp = (cp << 6) | (*p++ & 0x3F);
    }
    return cp;
}

char unicode_to_cp437(uint32_t cp) {
    if (cp < 0x80) return char(cp);
    for (unsigned i = 0; i < 128; ++i)
        if (cp437_to_unicode[i] == cp) return char(0x80 + i);
    return '?';
}

std::string cp437_to_utf8(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    for (char ch : in) {
        const unsigned char b = static_cast<unsigned char>(ch);
        if (b < 0x80) out += ch;
        else append_utf8(out, cp437_to_unicode[b - 0x80]);
    }
    return out;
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
