/* Reads a JavaScript file whole and compiles it in `ctx`, leaving the
   compiled function on the stack, as the host does with the runtime library:
   shared by the C programs the benchmarks measure the host against. 0 when
   compiled, 1 when the file cannot be read, 3 when it does not compile. */
#pragma once
#include <duktape.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

static int compile_file(duk_context *ctx, const char *path) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) return 1;
    char *buf = malloc((size_t)st.st_size + 1);
    if (!buf || read(fd, buf, (size_t)st.st_size) != st.st_size) return 1;
    close(fd);
    duk_push_lstring(ctx, buf, (duk_size_t)st.st_size);
    free(buf);
    duk_push_string(ctx, path);
    return duk_pcompile(ctx, 0) != 0 ? 3 : 0;
}
