#include "door_check.h"

#include <duktape.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include <optional>

#include "bridge/script_natives.h"
#include "util/path.h"
#include "util/text.h"
#include "util/text_file.h"

namespace {

// What the protected run needs, all of it made before the engine runs, so
// an engine error that jumps out leaves nothing of it half built.
struct CheckRun {
    std::string library;             // lib/qova.js as engine text
    std::string library_name;        // its path, for stack traces
    std::string lib_dir;             // engine text, like the two below
    std::string exe_dir;
    std::vector<std::string> doors;  // as engine text
    int errors = 0;
};

// --- the natives the library uses in check mode ----------------------------
// The host's compile and newglobal, and these two, which answer as the
// host's do: file bytes as characters U+0000-U+00FF, milliseconds.

std::optional<std::string> file_for_engine(std::string_view engine_path) {
    std::optional<std::string> bytes = read_file(utf8_to_latin1(engine_path));
    if (!bytes) return std::nullopt;
    return latin1_to_utf8(*bytes);
}

duk_ret_t n_readfile(duk_context* ctx) {
    static std::optional<std::string> text;
    duk_size_t len = 0;
    const char* path = duk_safe_to_lstring(ctx, 0, &len);
    text = file_for_engine(std::string_view(path, len));
    if (!text) duk_push_null(ctx);
    else duk_push_lstring(ctx, text->data(), text->size());
    return 1;
}

duk_ret_t n_ticks(duk_context* ctx) {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    duk_push_number(ctx, double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec / 1000000));
    return 1;
}

void print_line(std::string_view engine_text) {
    std::string line = utf8_to_latin1(engine_text) + "\n";
    fwrite(line.data(), 1, line.size(), stdout);
}

duk_ret_t n_print(duk_context* ctx) {
    duk_size_t len = 0;
    const char* text = duk_safe_to_lstring(ctx, 0, &len);
    print_line(std::string_view(text, len));
    return 0;
}

// Runs a script file's text as a program (acorn sets its global itself).
void run_program(duk_context* ctx, const char* source, const char* name) {
    duk_push_string(ctx, source);
    duk_push_string(ctx, name);
    duk_compile(ctx, 0);
    duk_call(ctx, 0);
    duk_pop(ctx);
}

duk_ret_t check_protected(duk_context* ctx, void* udata) {
    CheckRun* run = static_cast<CheckRun*>(udata);
    run_program(ctx, kAcorn, "acorn.js");
    run_program(ctx, kAcornWalk, "walk.js");

    duk_push_global_object(ctx);                          // [ global ]
    duk_push_object(ctx);                                 // [ global __n ]
    const struct { const char* name; duk_c_function fn; duk_idx_t nargs; } natives[] = {
        {"readfile", n_readfile, 1}, {"ticks", n_ticks, 0}, {"compile", n_compile, 3}, {"newglobal", n_newglobal, 1}};
    for (const auto& n : natives) {
        duk_push_c_function(ctx, n.fn, n.nargs);
        duk_put_prop_string(ctx, -2, n.name);
    }
    duk_put_prop_string(ctx, -2, "__n");                  // [ global ]
    // What the library reads of the session as it starts, and the mark of check mode.
    duk_push_object(ctx);                                 // [ global info ]
    duk_push_true(ctx);
    duk_put_prop_string(ctx, -2, "check");
    duk_push_lstring(ctx, run->lib_dir.data(), run->lib_dir.size());
    duk_put_prop_string(ctx, -2, "lib");
    duk_push_lstring(ctx, run->exe_dir.data(), run->exe_dir.size());
    duk_put_prop_string(ctx, -2, "exedir");
    duk_push_int(ctx, 0);
    duk_put_prop_string(ctx, -2, "seconds");
    duk_push_string(ctx, "");
    duk_put_prop_string(ctx, -2, "full_name");
    duk_push_string(ctx, "");
    duk_put_prop_string(ctx, -2, "alias");
    duk_json_encode(ctx, -1);
    duk_put_prop_string(ctx, -2, "__qova_info");         // [ global ]
    duk_push_array(ctx);
    duk_put_prop_string(ctx, -2, "__qova_args");

    duk_push_lstring(ctx, run->library.data(), run->library.size());
    duk_push_lstring(ctx, run->library_name.data(), run->library_name.size());
    duk_compile(ctx, 0);                                  // [ global library ]
    duk_push_string(ctx, kCheckScript);
    duk_push_string(ctx, "check.js");
    duk_compile(ctx, DUK_COMPILE_EVAL);
    duk_call(ctx, 0);                                     // [ global library check ]
    duk_push_c_function(ctx, n_print, 1);                 // [ global library check print ]
    for (const std::string& door : run->doors) {
        duk_push_lstring(ctx, door.data(), door.size());
        duk_put_prop_string(ctx, -5, "__qova_script");
        duk_dup(ctx, -3);
        duk_call(ctx, 0);                                 // [ ... print kit ]
        duk_dup(ctx, -3);
        duk_insert(ctx, -2);                              // [ ... print check kit ]
        duk_get_global_string(ctx, "acorn");
        duk_push_lstring(ctx, door.data(), door.size());
        duk_dup(ctx, -5);                                 // [ ... print check kit acorn door print ]
        duk_call(ctx, 4);                                 // [ ... print errors ]
        run->errors += duk_get_int(ctx, -1);
        duk_pop(ctx);
    }
    return 0;
}

[[noreturn]] void fatal_handler(void*, const char* msg) {
    fprintf(stderr, "qova-test: fatal engine error: %s\n", msg ? msg : "(none)");
    fflush(stdout);
    _exit(2);
}

}  // namespace

int check_doors(const std::vector<std::string>& doors) {
    CheckRun run;
    const std::string lib_dir = executable_dir() + "lib/";
    run.library_name = lib_dir + "qova.js";
    std::optional<std::string> library = read_text_file(run.library_name);
    if (!library) {
        fprintf(stderr, "qova-test: cannot read the library %s\n", run.library_name.c_str());
        return 2;
    }
    run.library = latin1_to_utf8(*library);
    run.library_name = latin1_to_utf8(run.library_name);
    run.lib_dir = latin1_to_utf8(lib_dir);
    run.exe_dir = latin1_to_utf8(executable_dir());
    for (const std::string& d : doors) run.doors.push_back(latin1_to_utf8(d));

    duk_context* ctx = duk_create_heap(nullptr, nullptr, nullptr, nullptr, fatal_handler);
    if (!ctx) {
        fputs("qova-test: cannot create the engine\n", stderr);
        return 2;
    }
    int status = 0;
    if (duk_safe_call(ctx, check_protected, &run, 0, 1) != DUK_EXEC_SUCCESS) {
        fflush(stdout);
        fprintf(stderr, "qova-test: the check failed: %s\n", duk_safe_to_stacktrace(ctx, -1));
        status = 2;
    } else {
        status = run.errors > 0 ? 1 : 0;
    }
    duk_destroy_heap(ctx);
    fflush(stdout);
    return status;
}
