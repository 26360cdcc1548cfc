#include "caller/local_screen.h"

#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "caller/connection.h"

const uint16_t cp437_to_unicode[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

void local_screen_write(std::string_view text) {
    if (!caller.local_screen || text.empty()) return;
    if (caller.console_cp437) {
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
        const unsigned cp = cp437_to_unicode[b - 0x80];
        if (cp < 0x800) {
            *o++ = char(0xC0 | (cp >> 6));
            *o++ = char(0x80 | (cp & 0x3F));
        } else {
            *o++ = char(0xE0 | (cp >> 12));
            *o++ = char(0x80 | ((cp >> 6) & 0x3F));
            *o++ = char(0x80 | (cp & 0x3F));
        }
    }
    // Straight to the descriptor so the text shows at once; errors are ignored.
    [[maybe_unused]] ssize_t w = write(1, out.data(), size_t(o - out.data()));
}

void local_title(std::string_view text) {
    if (!caller.local_screen) return;
    termios t{};
    if (tcgetattr(1, &t) != 0) return;
    std::string seq = "\x1b]0;";
    seq += text;
    seq += '\a';
    local_screen_write(seq);
}
