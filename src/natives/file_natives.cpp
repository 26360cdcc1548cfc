// The file natives: thin readers of arguments over the file handle table.
#include <string_view>

#include "bridge/marshal.h"
#include "bridge/push_guard.h"
#include "natives/file_table.h"
#include "natives/natives.h"

namespace {

// Reads that fit are served from the native's own stack, without an allocation;
// a finalizer that reads meanwhile has a buffer of its own. Small, because
// each finalizer that re-enters fread costs another one; larger reads go
// into engine memory.
constexpr int64_t kSmallRead = 4 * 1024;

}  // namespace

duk_ret_t n_fopen(duk_context* ctx) {
    std::string_view path = get_string_arg(ctx, 0);
    std::string_view mode = get_string_arg(ctx, 1);
    duk_push_int(ctx, file_open(path, mode));
    return 1;
}

duk_ret_t n_fclose(duk_context* ctx) {
    if (FileSlot* slot = file_slot(get_int_arg(ctx, 0))) file_close(*slot);
    return 0;
}

duk_ret_t n_fread(duk_context* ctx) {
    int32_t handle = get_int_arg(ctx, 0);
    bool to_end = is_absent(ctx, 1);
    int32_t count = get_int_arg(ctx, 1);
    FileSlot* slot = file_slot(handle);
    if (slot == nullptr) {
        duk_push_null(ctx);
        return 1;
    }
    int64_t room = file_read_room(*slot, to_end, count);
    // duk_alloc returns null instead of throwing, so a count the engine
    // cannot hold gives "" rather than ending anything.
    char small[kSmallRead];
    char* buf = room <= kSmallRead ? small : static_cast<char*>(duk_alloc(ctx, size_t(room)));
    slot = file_slot(handle);  // the allocation may have run a finalizer that closed it
    if (slot == nullptr) {
        if (buf != small) duk_free(ctx, buf);
        duk_push_null(ctx);
        return 1;
    }
    const int64_t before = slot->position;
    int64_t got = buf != nullptr ? file_read_at(*slot, buf, room) : 0;
    // The position moves before script code can run again, so a finalizer
    // reading the same handle continues after these bytes; it goes back when
    // the bytes cannot reach the script.
    slot->position += got;
    const bool pushed = got > 0 && try_push_host_string(ctx, std::string_view(buf, size_t(got)));
    if (got > 0 && !pushed) {
        if (FileSlot* now = file_slot(handle); now != nullptr && now->position == before + got) now->position = before;
    }
    // Freed before the last push, which may throw and would leave it behind.
    if (buf != small) duk_free(ctx, buf);
    if (!pushed) duk_push_string(ctx, "");
    return 1;
}

duk_ret_t n_freadln(duk_context* ctx) {
    const int32_t handle = get_int_arg(ctx, 0);
    FileSlot* slot = file_slot(handle);
    if (slot == nullptr) {
        duk_push_null(ctx);
        return 1;
    }
    const int64_t before = slot->position;
    std::string_view line;  // in the slot's buffer or in shared scratch
    if (file_read_line(*slot, line) != LineRead::Line) {
        duk_push_null(ctx);
        return 1;
    }
    const int64_t after = slot->position;
    // A line served from the read-ahead buffer is small: if the engine cannot
    // hold it, nothing can run anyway, and the engine's own error says so. A
    // guarded push costs a sixth of the time of a line read, so only long
    // lines pay for it.
    if (line.size() <= size_t(kReadAhead)) {
        push_host_string(ctx, line);
    } else if (!try_push_host_string(ctx, line)) {
        // The line stays unread, unless script code has moved on since.
        if (FileSlot* now = file_slot(handle); now != nullptr && now->position == after) now->position = before;
        duk_push_null(ctx);
    }
    return 1;
}

duk_ret_t n_fwrite(duk_context* ctx) {
    int32_t handle = get_int_arg(ctx, 0);
    std::string_view data = get_string_arg(ctx, 1);  // may run script code,
    FileSlot* slot = file_slot(handle);              // so the slot is looked up after it
    duk_push_number(ctx, slot ? double(file_write(*slot, data)) : -1.0);
    return 1;
}

duk_ret_t n_fseek(duk_context* ctx) {
    int32_t handle = get_int_arg(ctx, 0);
    int64_t position = get_int64_arg(ctx, 1);
    if (FileSlot* slot = file_slot(handle)) slot->position = position;
    return 0;
}

duk_ret_t n_ftell(duk_context* ctx) {
    FileSlot* slot = file_slot(get_int_arg(ctx, 0));
    duk_push_number(ctx, slot ? double(slot->position) : -1.0);
    return 1;
}

duk_ret_t n_fsize(duk_context* ctx) {
    FileSlot* slot = file_slot(get_int_arg(ctx, 0));
    duk_push_number(ctx, slot ? double(file_size(*slot)) : -1.0);
    return 1;
}

duk_ret_t n_ftrunc(duk_context* ctx) {
    int32_t handle = get_int_arg(ctx, 0);
    int64_t size = get_int64_arg(ctx, 1);
    FileSlot* slot = file_slot(handle);
    duk_push_boolean(ctx, slot != nullptr && file_truncate(*slot, size));
    return 1;
}

duk_ret_t n_fflush(duk_context* ctx) {
    if (FileSlot* slot = file_slot(get_int_arg(ctx, 0))) slot->buffer_length = 0;
    return 0;
}

duk_ret_t n_flock(duk_context* ctx) {
    int32_t handle = get_int_arg(ctx, 0);
    int64_t start = get_int64_arg(ctx, 1);
    int64_t length = get_int64_arg(ctx, 2);
    bool lock = duk_to_boolean(ctx, 3);
    FileSlot* slot = file_slot(handle);
    duk_push_boolean(ctx, slot != nullptr && file_lock(*slot, start, length, lock));
    return 1;
}

duk_ret_t n_ferr(duk_context* ctx) {
    duk_push_int(ctx, last_error);
    return 1;
}
