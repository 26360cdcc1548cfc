/* Baseline for the idle-door memory figures: a C echo that holds a Duktape
 * heap which has run one line, and waits for its caller on an inherited
 * socket (the descriptor number is the argument): the least any door on this
 * engine holds. */
#include <duktape.h>
#include <errno.h>
#include <stdlib.h>
#include <sys/socket.h>

int main(int argc, char **argv) {
    if (argc < 2) return 1;
    int fd = atoi(argv[1]);
    duk_context *ctx = duk_create_heap_default();
    if (!ctx) return 1;
    duk_eval_string(ctx, "0");
    char buf[1024];
    for (;;) {
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (send(fd, buf, (size_t)n, MSG_NOSIGNAL) < 0) break;
    }
    duk_destroy_heap(ctx);
    return 0;
}
