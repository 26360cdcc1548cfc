/* Baseline for the output benchmark: writes 16 MiB in 4 KiB chunks of the
 * door's text to an inherited socket (its descriptor number is the first
 * argument). Options after it: "plain" sends letters only; "screen" also
 * shows every chunk on a local screen first, as the door host does: the
 * CP437 bytes converted to UTF-8 and written to standard output. */
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static const uint16_t cp437_to_unicode[128] = {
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

static size_t to_utf8(const unsigned char *p, size_t n, char *o) {
    char *start = o;
    for (size_t i = 0; i < n; i++) {
        unsigned b = p[i];
        if (b < 0x80) {
            *o++ = (char)b;
            continue;
        }
        unsigned cp = cp437_to_unicode[b - 0x80];
        if (cp < 0x800) {
            *o++ = (char)(0xC0 | (cp >> 6));
            *o++ = (char)(0x80 | (cp & 0x3F));
        } else {
            *o++ = (char)(0xE0 | (cp >> 12));
            *o++ = (char)(0x80 | ((cp >> 6) & 0x3F));
            *o++ = (char)(0x80 | (cp & 0x3F));
        }
    }
    return (size_t)(o - start);
}

int main(int argc, char **argv) {
    if (argc < 2) return 1;
    int fd = atoi(argv[1]);
    int plain = 0, screen = 0;
    for (int i = 2; i < argc; i++) {
        if (strcmp(argv[i], "plain") == 0) plain = 1;
        if (strcmp(argv[i], "screen") == 0) screen = 1;
    }
    unsigned char chunk[4096];
    static char shown[3 * sizeof chunk];
    /* The same text as the door's: 56 letters, then 8 box-drawing bytes. */
    for (int i = 0; i < 4096; i++)
        chunk[i] = (plain || (i % 64) < 56) ? (unsigned char)('a' + i % 26) : 0xC4;
    for (int k = 0; k < 4096; k++) {
        if (screen) {
            size_t n = to_utf8(chunk, sizeof chunk, shown);
            if (write(1, shown, n) < 0) return 1;
        }
        for (size_t off = 0; off < sizeof chunk;) {
            ssize_t w = send(fd, chunk + off, sizeof chunk - off, MSG_NOSIGNAL);
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return 1;
            off += (size_t)w;
        }
    }
    return 0;
}
