#include "caller/local_screen.h"

#include <termios.h>
#include <unistd.h>

#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <string>

#include "util/text.h"

LocalScreenSwitches local_screen_switches;

void local_screen_write(std::string_view text) {
    if (!local_screen_switches.local_screen || text.empty()) return;
    if (local_screen_switches.console_cp437) {
        // A console that is itself a CP437 caller (a stdio door) gets the bytes as they are.
        [[maybe_unused]] ssize_t w = write(1, text.data(), text.size());
        return;
    }
    static std::string out;  // reused between calls; three bytes at most per input byte
    if (out.size() < text.size() * 3) out.resize(text.size() * 3);
    char* o = out.data();
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
#ifdef __SSE2__
        // Sixteen bytes at a time: a plain run is copied up to its first high
        // byte (the store may run past it: `out` has three bytes per input byte).
        if (end - p >= 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const unsigned high = unsigned(_mm_movemask_epi8(v));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v);
            const unsigned plain = high == 0 ? 16 : unsigned(__builtin_ctz(high));
            p += plain;
            o += plain;
            if (plain > 0) continue;
        }
#endif
        // Plain text goes eight bytes at a time.
        if (end - p >= 8) {
            uint64_t w;
            std::memcpy(&w, p, 8);
            if ((w & 0x8080808080808080ULL) == 0) {
                std::memcpy(o, &w, 8);
                p += 8;
                o += 8;
                continue;
            }
        }
        const unsigned char b = static_cast<unsigned char>(*p++);
        if (b < 0x80) {
            *o++ = char(b);
            continue;
        }
        o += utf8_encode(cp437_to_unicode[b - 0x80], o);
    }
    // Straight to the descriptor so the text shows at once; errors are ignored.
    [[maybe_unused]] ssize_t w = write(1, out.data(), size_t(o - out.data()));
}

void local_title(std::string_view text) {
    if (!local_screen_switches.local_screen) return;
    termios t{};
    if (tcgetattr(1, &t) != 0) return;
    std::string seq = "\x1b]0;";
    seq += text;
    seq += '\a';
    local_screen_write(seq);
}
