#include "caller/caller_natives.h"

#include <malloc.h>

#include <string>

#include "bridge/marshal.h"
#include "caller/connection.h"
#include "caller/connection_record.h"
#include "caller/local_screen.h"
#include "caller/output.h"

namespace {

// A read that may wait this long and gets nothing finds the caller idle.
constexpr int32_t kIdleWaitMs = 500;

// Output text of up to this many bytes is converted in host scratch, not in
// an engine buffer; longer text takes get_string_arg's way.
constexpr size_t kOutputScratch = 16384;

// Argument `idx` as host bytes. A string argument that fits is converted in
// one pass from the engine's own bytes into static scratch: no engine call
// that can allocate, throw or run script code. The view is valid until the
// next call.
std::string_view output_text_arg(duk_context* ctx, duk_idx_t idx) {
    static char scratch[kOutputScratch];  // untouched until output needs it
    duk_size_t len = 0;
    const char* utf8 = duk_is_string(ctx, idx) ? duk_get_lstring(ctx, idx, &len) : nullptr;
    if (utf8 == nullptr || len > sizeof scratch) return get_string_arg(ctx, idx);
    return std::string_view(scratch, utf8_to_latin1(std::string_view(utf8, len), scratch));
}

}  // namespace

duk_ret_t n_cwrite(duk_context* ctx) {
    caller_write(output_text_arg(ctx, 0));
    return 0;
}

duk_ret_t n_local(duk_context* ctx) {
    local_screen_write(output_text_arg(ctx, 0));
    return 0;
}

duk_ret_t n_cread(duk_context* ctx) {
    const int32_t timeout_ms = get_int_arg(ctx, 0);
    // Static: an engine error while pushing leaves nothing to destroy.
    static std::string input;
    // Set while the door has done work since the heap was last compacted.
    static bool busy = true;
    input = caller_read(timeout_ms);
    if (!input.empty()) {
        busy = true;
        push_host_string(ctx, input);
    } else if (caller.carrier) {
        if (busy && timeout_ms >= kIdleWaitMs) {
            // The caller has let a long wait pass: the door sits at a prompt.
            // Its garbage is collected, the heap compacted and freed memory
            // handed back, once per idle spell, so an idle node costs little.
            busy = false;
            duk_gc(ctx, 0);
            duk_gc(ctx, DUK_GC_COMPACT);
            malloc_trim(0);
        }
        duk_push_string(ctx, "");
    } else {
        duk_push_null(ctx);
    }
    return 1;
}

duk_ret_t n_online(duk_context* ctx) {
    duk_push_boolean(ctx, caller_online());
    return 1;
}

duk_ret_t n_hangup(duk_context*) {
    caller_hangup();
    return 0;
}

duk_ret_t n_title(duk_context* ctx) {
    local_title(get_string_arg(ctx, 0));
    return 0;
}
