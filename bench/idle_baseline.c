/* Baseline for the idle-door memory figures: a C echo that holds a Duktape
 * heap which has run one line, and waits for its caller on an inherited
 * socket (the descriptor number is the first argument): the least any door
 * on this engine holds. With file names after it, the heap also holds a
 * second global environment (as a door's own) and those files compiled,
 * not run, then collected and compacted: the least a door running that code
 * can hold. */
#include <duktape.h>
#include <errno.h>
#include <fcntl.h>
#include <malloc.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "compile_file.h"

int main(int argc, char **argv) {
    if (argc < 2) return 1;
    int fd = atoi(argv[1]);
    duk_context *ctx = duk_create_heap_default();
    if (!ctx) return 1;
    duk_eval_string(ctx, "0");
    if (argc > 2) {
        duk_push_thread_new_globalenv(ctx);
        for (int i = 2; i < argc; ++i)
            if (compile_file(ctx, argv[i])) return 3;
        duk_gc(ctx, DUK_GC_COMPACT);
        duk_gc(ctx, DUK_GC_COMPACT);
        malloc_trim(0);
    }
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
