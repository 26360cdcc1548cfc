/* Baseline for the start-up benchmark: the least a Duktape embedder does. */
#include <duktape.h>

int main(void) {
    duk_context *ctx = duk_create_heap_default();
    if (!ctx) return 1;
    duk_eval_string(ctx, "0");
    int rc = duk_get_int(ctx, -1);
    duk_destroy_heap(ctx);
    return rc;
}
