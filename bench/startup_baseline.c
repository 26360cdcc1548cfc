/* Baseline for the start-up benchmark: the least a Duktape embedder does.
 * With no argument it evaluates one line; with a file name it reads the file
 * (open, fstat, one read), compiles it and calls it, as a host loading its
 * runtime library does; with "compile" after the name it only compiles it
 * (a library that needs its host's arguments cannot be called here). The
 * exit code is the completion value. */
#include <string.h>
#include <duktape.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "compile_file.h"

int main(int argc, char **argv) {
    duk_context *ctx = duk_create_heap_default();
    if (!ctx) return 1;
    if (argc < 2) {
        duk_eval_string(ctx, "0");
    } else {
        int failed = compile_file(ctx, argv[1]);
        if (failed) return failed;
        if (argc > 2 && strcmp(argv[2], "compile") == 0) {
            duk_pop(ctx);
            duk_push_int(ctx, 0);
        } else if (duk_pcall(ctx, 0) != 0) {
            return 3;
        }
    }
    int rc = duk_get_int(ctx, -1);
    duk_destroy_heap(ctx);
    return rc;
}
