/* Baseline for the output benchmark: writes 16 MiB in 4 KiB chunks of the
 * door's text to an inherited socket (its descriptor number is the argument). */
#include <errno.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

int main(int argc, char **argv) {
    if (argc < 2) return 1;
    int fd = atoi(argv[1]);
    char chunk[4096];
    /* The same text as the door's: 56 letters, then 8 box-drawing bytes. */
    for (int i = 0; i < 4096; i++) chunk[i] = (i % 64) < 56 ? (char)('a' + i % 26) : (char)0xC4;
    for (int k = 0; k < 4096; k++) {
        for (size_t off = 0; off < sizeof chunk;) {
            ssize_t w = send(fd, chunk + off, sizeof chunk - off, MSG_NOSIGNAL);
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return 1;
            off += (size_t)w;
        }
    }
    return 0;
}
