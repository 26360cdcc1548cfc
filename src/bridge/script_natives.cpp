#include "bridge/script_natives.h"

duk_ret_t n_newglobal(duk_context* ctx) {
    // [ proto ]
    duk_push_thread_raw(ctx, DUK_THREAD_NEW_GLOBAL_ENV);  // [ proto thread ]
    duk_context* thread = duk_get_context(ctx, -1);
    duk_push_global_object(thread);  // thread: [ global ]
    duk_dup(ctx, 0);                 // [ proto thread proto ]
    duk_xmove_top(thread, ctx, 1);   // thread: [ global proto ]
    // Objects and undefined are accepted; the engine refuses anything else.
    duk_set_prototype(thread, -2);   // thread: [ global ]
    duk_xmove_top(ctx, thread, 1);   // [ proto thread global ]
    duk_push_array(ctx);             // [ proto thread global pair ]
    duk_dup(ctx, -3);
    duk_put_prop_index(ctx, -2, 0);
    duk_dup(ctx, -2);
    duk_put_prop_index(ctx, -2, 1);
    return 1;
}

duk_ret_t n_compile(duk_context* ctx) {
    // [ target source name ]
    duk_context* target = ctx;
    if (duk_get_type(ctx, 0) == DUK_TYPE_OBJECT) {
        duk_context* thread = duk_get_context(ctx, 0);
        if (thread != nullptr) target = thread;
    }
    duk_dup(ctx, 1);
    duk_dup(ctx, 2);  // [ target source name source name ]
    if (target != ctx) duk_xmove_top(target, ctx, 2);
    // Global program code, an interpreter line ignored, errors left on the stack.
    duk_int_t rc = duk_compile_raw(target, nullptr, 0, 2 | DUK_COMPILE_SHEBANG | DUK_COMPILE_SAFE);
    if (target != ctx) duk_xmove_top(ctx, target, 1);  // [ ... fn|err ]
    if (rc != 0) {
        duk_push_object(ctx);   // [ ... err obj ]
        duk_insert(ctx, -2);    // [ ... obj err ]
        duk_put_prop_string(ctx, -2, "error");  // [ ... obj ]
    }
    return 1;
}
