/*
 * Hands a script's text to log_line, which drops it when logging is off.
 */
#include "host/host_natives.h"

#include "bridge/marshal.h"
#include "host/log.h"

duk_ret_t n_log(duk_context* ctx) {
    log_line(get_string_arg(ctx, 0));
    return 0;
}
