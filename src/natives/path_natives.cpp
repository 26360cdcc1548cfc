// The path and directory natives. Each reads its arguments, does its work in
// path_ops (no engine calls there) and pushes one result.
#include <string>
#include <string_view>
#include <vector>

#include "bridge/marshal.h"
#include "bridge/push_guard.h"
#include "natives/natives.h"
#include "natives/path_ops.h"
#include "util/fd.h"
#include "util/path.h"

namespace {

// The names one after another, each ended by a zero byte (no name holds one).
void join_names(std::vector<std::string>& names, std::string& out) {
    out.clear();
    for (const std::string& name : names) {
        out += name;
        out += '\0';
    }
    names.clear();
}

}  // namespace

duk_ret_t n_exists(duk_context* ctx) {
    duk_push_boolean(ctx, path_exists(get_string_arg(ctx, 0)));
    return 1;
}

duk_ret_t n_isdir(duk_context* ctx) {
    duk_push_boolean(ctx, path_is_dir(get_string_arg(ctx, 0)));
    return 1;
}

duk_ret_t n_remove(duk_context* ctx) {
    duk_push_boolean(ctx, path_remove(get_string_arg(ctx, 0)));
    return 1;
}

duk_ret_t n_rename(duk_context* ctx) {
    std::string_view from = get_string_arg(ctx, 0);
    std::string_view to = get_string_arg(ctx, 1);
    duk_push_boolean(ctx, path_rename(from, to));
    return 1;
}

duk_ret_t n_copy(duk_context* ctx) {
    std::string_view source = get_string_arg(ctx, 0);
    std::string_view target = get_string_arg(ctx, 1);
    duk_push_boolean(ctx, copy_file(source, target));
    return 1;
}

duk_ret_t n_psize(duk_context* ctx) {
    duk_push_number(ctx, double(path_size(get_string_arg(ctx, 0))));
    return 1;
}

duk_ret_t n_pdate(duk_context* ctx) {
    // A script number carries times beyond 2038 (and before 1901) exactly.
    duk_push_number(ctx, double(path_mtime(get_string_arg(ctx, 0))));
    return 1;
}

duk_ret_t n_mkdir(duk_context* ctx) {
    duk_push_boolean(ctx, make_dirs(get_string_arg(ctx, 0)));
    return 1;
}

duk_ret_t n_dir(duk_context* ctx) {
    // Static, so an engine error while pushing leaves nothing to destroy. The
    // names cross into the engine in one piece before any element is pushed:
    // a finalizer run by the pushes may call dir and refill both.
    static std::vector<std::string> found;
    static std::string joined;
    dir_list(get_string_arg(ctx, 0), found);
    join_names(found, joined);
    push_host_strings(ctx, joined, '\0');
    return 1;
}

duk_ret_t n_readfile(duk_context* ctx) {
    int64_t size = 0;
    int fd = open_for_whole_read(get_string_arg(ctx, 0), size);
    if (fd < 0) {
        duk_push_null(ctx);
        return 1;
    }
    // Neither the allocation (duk_alloc gives null) nor the push (guarded)
    // can throw past the open descriptor.
    char* buf = size > 0 ? static_cast<char*>(duk_alloc(ctx, size_t(size))) : nullptr;
    bool ok = size == 0 || (buf != nullptr && read_exactly(fd, buf, size));
    close_once(fd);
    if (!ok || !try_push_host_string(ctx, std::string_view(buf, size_t(size)))) duk_push_null(ctx);
    duk_free(ctx, buf);
    return 1;
}

duk_ret_t n_fullpath(duk_context* ctx) {
    static std::string result;
    result = expand_path(get_string_arg(ctx, 0));  // the temporary dies at the ';'
    push_host_string(ctx, result);                 // may throw; nothing left to unwind
    return 1;
}
