#pragma once
// Natives of the file and process subsystem: file handles, paths and
// directories, the clock, the environment and shell commands.
#include <duktape.h>

// fopen(path, mode): opens a file into the lowest free handle; the handle, or -1.
duk_ret_t n_fopen(duk_context* ctx);
// fclose(handle): closes an open handle; does nothing for others.
duk_ret_t n_fclose(duk_context* ctx);
// fread(handle, count): up to count bytes (the rest of the file without one); null for a bad handle.
duk_ret_t n_fread(duk_context* ctx);
// freadln(handle): the next line without its end; null at the end or for a bad handle.
duk_ret_t n_freadln(duk_context* ctx);
// fwrite(handle, data): the bytes written, or -1.
duk_ret_t n_fwrite(duk_context* ctx);
// fseek(handle, position): sets the position, counted from the start of the file.
duk_ret_t n_fseek(duk_context* ctx);
// ftell(handle): the position, or -1.
duk_ret_t n_ftell(duk_context* ctx);
// fsize(handle): the file's size, or -1.
duk_ret_t n_fsize(duk_context* ctx);
// ftrunc(handle, size): true when the file's length was set.
duk_ret_t n_ftrunc(duk_context* ctx);
// fflush(handle): drops the read-ahead so the next line comes from the file.
duk_ret_t n_fflush(duk_context* ctx);
// flock(handle, start, length, lock): true when the record lock was taken or released.
duk_ret_t n_flock(duk_context* ctx);
// ferr(): the last open or write error number.
duk_ret_t n_ferr(duk_context* ctx);

// exists(path): true for any existing object (links followed).
duk_ret_t n_exists(duk_context* ctx);
// isdir(path): true for a directory (links followed).
duk_ret_t n_isdir(duk_context* ctx);
// remove(path): true when the file was unlinked.
duk_ret_t n_remove(duk_context* ctx);
// rename(old, new): true when renamed.
duk_ret_t n_rename(duk_context* ctx);
// copy(source, target): true when the whole source was copied.
duk_ret_t n_copy(duk_context* ctx);
// psize(path or pattern): size in bytes, or -1.
duk_ret_t n_psize(duk_context* ctx);
// pdate(path): modification time in seconds since 1970 UTC, or -1.
duk_ret_t n_pdate(duk_context* ctx);
// mkdir(path): true when the directory exists afterwards.
duk_ret_t n_mkdir(duk_context* ctx);
// dir(path or pattern): array of matching paths.
duk_ret_t n_dir(duk_context* ctx);
// readfile(path): the whole file as a string, or null.
duk_ret_t n_readfile(duk_context* ctx);
// fullpath(path): the absolute, normalised path.
duk_ret_t n_fullpath(duk_context* ctx);

// sleep(ms): pauses; returns undefined.
duk_ret_t n_sleep(duk_context* ctx);
// ticks(): milliseconds of the monotonic clock.
duk_ret_t n_ticks(duk_context* ctx);
// getenv(name): the variable's value, "" when unset.
duk_ret_t n_getenv(duk_context* ctx);
// exec(command): runs the command with /bin/sh; its exit status 0-255.
duk_ret_t n_exec(duk_context* ctx);
