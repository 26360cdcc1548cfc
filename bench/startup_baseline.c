/* Baseline for the start-up benchmark: the least a Duktape embedder does.
 * With no argument it evaluates one line; with a file name it reads the file
 * (open, fstat, one read), compiles it and calls it, as a host loading its
 * runtime library does. The exit code is the completion value. */
#include <duktape.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char **argv) {
    duk_context *ctx = duk_create_heap_default();
    if (!ctx) return 1;
    if (argc < 2) {
        duk_eval_string(ctx, "0");
    } else {
        int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
        struct stat st;
        if (fd < 0 || fstat(fd, &st) != 0) return 1;
        char *buf = malloc((size_t)st.st_size + 1);
        if (!buf || read(fd, buf, (size_t)st.st_size) != st.st_size) return 1;
        close(fd);
        duk_push_lstring(ctx, buf, (duk_size_t)st.st_size);
        free(buf);
        duk_push_string(ctx, argv[1]);
        if (duk_pcompile(ctx, 0) != 0 || duk_pcall(ctx, 0) != 0) return 3;
    }
    int rc = duk_get_int(ctx, -1);
    duk_destroy_heap(ctx);
    return rc;
}
