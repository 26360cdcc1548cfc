/*
 * Runs one test file in a fresh Duktape heap and counts its passes and failures. run_test_file
 * fills the statics, then run_protected compiles the prelude and the test and calls the prelude
 * with the table of natives, the file name and the test's function. Scripts reach doors, screens
 * and sandbox files through those natives, which address a door by the id that n_start returned.
 * The natives read the options, folder and stem from the statics, so these must be set before a
 * script runs, and only one file can run at a time. Expected failures come back as values such as
 * a reason, null or false, not as script errors.
 */
#include "script_host.h"

#include <duktape.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "caller_wire.h"
#include "door_session.h"
#include "file_text.h"
#include "prelude.h"
#include "snapshot.h"
#include "util/text.h"
#include "util/text_file.h"

namespace fs = std::filesystem;

namespace {

// Process-wide state of the file being run; plain statics, so an engine
// error that jumps past a native leaves nothing to destroy.
HarnessOptions options;
// Absolute folder of the test file, handed to sandbox_begin for each test.
std::string test_dir;
std::string test_stem;
std::optional<ConsoleFont> font;
// Set at the first attempt, whether or not it succeeds, so a font that cannot be read is reported
// once per process and not at every snapshot. The font then serves all later files too.
bool font_tried = false;

// --- helpers: C++ work that makes no engine call -------------------------

void print_out(std::string_view text) {
    // Written by length, so a NUL in the text does not cut it short. The flush matters because
    // fatal_handler leaves through _exit, which drops whatever stdio still holds.
    fwrite(text.data(), 1, text.size(), stdout);
    fflush(stdout);
}

// Keeps a snapshot's name to one path component: "main menu/1" becomes "main_menu_1". Different
// names can therefore meet in one file, as "a b" and "a_b" do, and the later one replaces the
// earlier. The cast is needed because isalnum is undefined for negative char values.
std::string safe_name(const std::string& name) {
    std::string out;
    for (char c : name) out += (isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.') ? c : '_';
    return out;
}

// Writes <dir>/<file>-<name>.txt and .png; the PNG's path, or "" on failure.
std::string write_snapshot(int id, const std::string& name) {
    Screen* s = door_screen(id);
    if (!s) return "";
    std::error_code ec;
    // An error here is not checked: without the folder the PNG cannot be written either, and that
    // gives the "" result.
    fs::create_directories(options.snapshot_dir, ec);
    std::string base = (fs::absolute(options.snapshot_dir, ec) / (test_stem + "-" + safe_name(name))).lexically_normal().string();
    // The text is written before the font is looked at, so it is there even when no picture can be
    // made. For menu.js and the name "main" the files are menu-main.txt and menu-main.png.
    std::ofstream(base + ".txt", std::ios::binary | std::ios::trunc) << s->text();
    if (!font_tried) {
        font_tried = true;
        font = load_font(options.font.empty() ? kDefaultFont : options.font);
        if (!font) print_out("qova-test: cannot read the console font " + (options.font.empty() ? std::string(kDefaultFont) : options.font) + "; no pictures\n");
    }
    if (!font || !write_png(*s, *font, base + ".png")) return "";
    return base + ".png";
}

// Reads a string array argument into `out`.
void read_string_array(duk_context* ctx, duk_idx_t idx, std::vector<std::string>& out) {
    // Callers pass strings that outlive the call, so old entries have to go first; an argument
    // that is not an array then means an empty list. `idx` must not be negative, because each
    // pushed element would shift what a negative index refers to.
    out.clear();
    if (!duk_is_array(ctx, idx)) return;
    duk_size_t n = duk_get_length(ctx, idx);
    for (duk_size_t i = 0; i < n; ++i) {
        duk_get_prop_index(ctx, idx, duk_uarridx_t(i));
        // The safe form turns any value into a string without throwing, so a number in the array
        // arrives as its digits.
        out.emplace_back(duk_safe_to_string(ctx, -1));
        duk_pop(ctx);
    }
}

// --- natives --------------------------------------------------------------
// Each reads its arguments, does the work in a helper above (or a module's
// function) and pushes one result.

duk_ret_t n_begin(duk_context* ctx) {
    static std::string error;
    // The static still holds the reason from an earlier call.
    error.clear();
    if (sandbox_begin(test_dir, error)) {
        duk_push_true(ctx);
    } else {
        duk_push_lstring(ctx, error.data(), error.size());
    }
    return 1;
}

// project(root, exclude): true, or why the project cannot be used.
duk_ret_t n_project(duk_context* ctx) {
    static std::vector<std::string> exclude;
    static std::string error;
    const char* root = duk_safe_to_string(ctx, 0);
    read_string_array(ctx, 1, exclude);
    error.clear();
    // The script tells the outcomes apart by type: true for success, a string for the reason.
    if (sandbox_set_project(root, exclude, error)) duk_push_true(ctx);
    else duk_push_lstring(ctx, error.data(), error.size());
    return 1;
}

duk_ret_t n_end(duk_context*) {
    sandbox_end(options.keep);
    return 0;
}

// Pushes the options object's field `key` and returns its index; the value
// stays on the stack, so a string read from it stays valid.
duk_idx_t field(duk_context* ctx, const char* key) {
    // A missing field pushes undefined, which duk_get_int reads as 0 and duk_safe_to_string as the
    // word "undefined", so the caller has to fill in the fields it wants otherwise. Nothing is
    // popped here; the engine clears the values when the native returns.
    duk_get_prop_string(ctx, 0, key);
    return duk_get_top_index(ctx);
}

// start({door, name, alias, node, level, minutes, ansi, rows, cols, enter, args, hostArgs, answers,
//        clock}):
// [id, node], or the reason it did not start.
duk_ret_t n_start(duk_context* ctx) {
    static DoorOptions o;
    static std::string error;
    if (!duk_is_object(ctx, 0)) {
        duk_push_string(ctx, "start takes an options object");
        return 1;
    }
    // Starts again from the defaults, so nothing set for an earlier door carries over.
    o = DoorOptions{};
    error.clear();
    o.door = duk_safe_to_string(ctx, field(ctx, "door"));
    o.name = duk_safe_to_string(ctx, field(ctx, "name"));
    o.alias = duk_safe_to_string(ctx, field(ctx, "alias"));
    o.node = duk_get_int(ctx, field(ctx, "node"));
    o.level = duk_get_int(ctx, field(ctx, "level"));
    o.minutes = duk_get_int(ctx, field(ctx, "minutes"));
    o.ansi = duk_to_boolean(ctx, field(ctx, "ansi"));
    o.rows = duk_get_int(ctx, field(ctx, "rows"));
    o.cols = duk_get_int(ctx, field(ctx, "cols"));
    // Points into the value left on the stack, which keeps it valid for the error message further
    // down.
    const char* enter = duk_safe_to_string(ctx, field(ctx, "enter"));
    read_string_array(ctx, field(ctx, "args"), o.args);
    read_string_array(ctx, field(ctx, "hostArgs"), o.host_args);
    o.answers = duk_to_boolean(ctx, field(ctx, "answers"));
    // The one numeric field with a default of its own: without a clock it is 1.
    o.clock = duk_get_number_default(ctx, field(ctx, "clock"), 1);
    std::optional<EnterForm> form = parse_enter_form(enter);
    // Stays -1 through each refusal below, so a bad option and a door that fails to start are
    // reported by the same branch. door_start is reached only when all the checks have passed.
    int id = -1;
    if (!form) error = std::string("unknown enter form \"") + enter + "\" (CR LF, CR NUL or CR)";
    else if (o.rows < 2 || o.rows > 200 || o.cols < 10 || o.cols > 400) error = "screen size out of range";
    else if (o.name.find_first_of("\r\n") != std::string::npos || o.alias.find_first_of("\r\n") != std::string::npos)
        error = "a name cannot hold a line break";
    else {
        o.enter = *form;
        id = door_start(o, error);
    }
    if (id < 0) {
        duk_push_lstring(ctx, error.data(), error.size());
        return 1;
    }
    int node = door_node(id);
    // duk_put_prop_index pops the value it stores, so the array is at -2 each time a new value has
    // been pushed. Door 0 on node 1 gives [0, 1].
    duk_push_array(ctx);
    duk_push_int(ctx, id);
    duk_put_prop_index(ctx, -2, 0);
    duk_push_int(ctx, node);
    duk_put_prop_index(ctx, -2, 1);
    return 1;
}

duk_ret_t n_pump(duk_context* ctx) {
    door_pump(duk_get_int(ctx, 0));
    return 0;
}

// settle(quiet_ms, max_ms): whether the doors went quiet in time.
duk_ret_t n_settle(duk_context* ctx) {
    // The engine fills an argument left out with undefined, since the table fixes the count at 2;
    // the limit is then 1000 ms.
    const int max_ms = duk_is_undefined(ctx, 1) ? 1000 : duk_get_int(ctx, 1);
    const bool quiet = door_settle(duk_get_int(ctx, 0), max_ms);
    duk_push_boolean(ctx, quiet);
    return 1;
}

duk_ret_t n_sleep(duk_context* ctx) {
    int ms = duk_get_int(ctx, 0);
    // Screens keep up while the test sleeps.
    door_pump(0);
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Worked out once from the monotonic clock, so neither a change of the system time nor the
    // time spent pumping moves the end of the sleep.
    long long end = ts.tv_sec * 1000LL + ts.tv_nsec / 1000000 + ms;
    for (;;) {
        clock_gettime(CLOCK_MONOTONIC, &ts);
        long long left = end - (ts.tv_sec * 1000LL + ts.tv_nsec / 1000000);
        if (left <= 0) break;
        // Waits by pumping, in slices of at most 50 ms, and measures what is left after each. A
        // sleep of 120 ms takes slices of 50, 50 and 20 when each is used in full; if a pump
        // returns early the loop just goes round again.
        door_pump(int(std::min(left, 50LL)));
    }
    return 0;
}

duk_ret_t n_send(duk_context* ctx) {
    static std::string bytes;
    int id = duk_get_int(ctx, 0);
    duk_size_t len = 0;
    // The length is taken along because the text may hold a NUL character.
    const char* text = duk_safe_to_lstring(ctx, 1, &len);
    bytes = typed_bytes(std::string_view(text, len));
    duk_push_boolean(ctx, door_send(id, bytes));
    return 1;
}

duk_ret_t n_key(duk_context* ctx) {
    static std::optional<std::string> bytes;
    int id = duk_get_int(ctx, 0);
    const char* name = duk_safe_to_string(ctx, 1);
    // What a key sends can depend on the door's Enter form, so the door is asked for it here. An
    // unknown key name gives null, which the script can tell from false, the answer when door_send
    // fails.
    bytes = key_bytes(name, door_enter_form(id));
    if (!bytes) {
        duk_push_null(ctx);
        return 1;
    }
    duk_push_boolean(ctx, door_send(id, *bytes));
    return 1;
}

duk_ret_t n_screen(duk_context* ctx) {
    static std::string text;
    Screen* s = door_screen(duk_get_int(ctx, 0));
    text = s ? s->text() : "";
    // Only the last row's "\n" goes, so blank rows still count: a blank 25-row screen gives 24
    // line breaks. The check covers an id without a screen, where pop_back on an empty string
    // would be undefined.
    if (!text.empty()) text.pop_back();  // rows are joined by "\n"
    duk_push_lstring(ctx, text.data(), text.size());
    return 1;
}

duk_ret_t n_row(duk_context* ctx) {
    static std::string text;
    Screen* s = door_screen(duk_get_int(ctx, 0));
    // An id without a screen and a row outside it both give "".
    text = s ? s->row_text(duk_get_int(ctx, 1)) : "";
    duk_push_lstring(ctx, text.data(), text.size());
    return 1;
}

duk_ret_t n_report(duk_context* ctx) {
    static std::string text;
    Screen* s = door_screen(duk_get_int(ctx, 0));
    text = s ? screen_for_report(*s) : "";
    duk_push_lstring(ctx, text.data(), text.size());
    return 1;
}

duk_ret_t n_cursor(duk_context* ctx) {
    Screen* s = door_screen(duk_get_int(ctx, 0));
    // Without a screen this is 0, 0, the same as a cursor in the top left corner.
    CursorPos c = s ? s->cursor() : CursorPos{};
    duk_push_array(ctx);
    duk_push_int(ctx, c.row);
    duk_put_prop_index(ctx, -2, 0);
    duk_push_int(ctx, c.col);
    duk_put_prop_index(ctx, -2, 1);
    return 1;
}

duk_ret_t n_cell(duk_context* ctx) {
    Screen* s = door_screen(duk_get_int(ctx, 0));
    Cell c = s ? s->cell(duk_get_int(ctx, 1), duk_get_int(ctx, 2)) : Cell{};
    // The character is copied to a plain array and the string destroyed at the end of the inner
    // block, before the first push that could raise an engine error. A UTF-8 character takes at
    // most 4 bytes, so 8 are enough.
    char utf8[8];
    size_t n = 0;
    {
        std::string tmp;
        append_utf8(tmp, c.ch);
        n = tmp.copy(utf8, sizeof utf8);
    }
    duk_push_array(ctx);
    duk_push_lstring(ctx, utf8, n);
    duk_put_prop_index(ctx, -2, 0);
    duk_push_int(ctx, c.fg);
    duk_put_prop_index(ctx, -2, 1);
    duk_push_int(ctx, c.bg);
    duk_put_prop_index(ctx, -2, 2);
    // These take places 3 to 6 of the array, after the character, fg and bg; scripts read them by
    // position, so the order must not change.
    const bool flags[] = {c.bold, c.blink, c.underline, c.reverse};
    for (int i = 0; i < 4; ++i) {
        duk_push_boolean(ctx, flags[i]);
        duk_put_prop_index(ctx, -2, duk_uarridx_t(3 + i));
    }
    return 1;
}

duk_ret_t n_snapshot(duk_context* ctx) {
    static std::string path;
    int id = duk_get_int(ctx, 0);
    const char* name = duk_safe_to_string(ctx, 1);
    // Empty when the door has no screen or the picture could not be made, even if the text file
    // was written.
    path = write_snapshot(id, name);
    duk_push_lstring(ctx, path.data(), path.size());
    return 1;
}

duk_ret_t n_online(duk_context* ctx) {
    duk_push_boolean(ctx, door_online(duk_get_int(ctx, 0)));
    return 1;
}

duk_ret_t n_received(duk_context* ctx) {
    // Passed as a double, which holds whole numbers exactly up to 2^53, well beyond the range of
    // an int.
    duk_push_number(ctx, double(door_received(duk_get_int(ctx, 0))));
    return 1;
}

duk_ret_t n_hangup(duk_context* ctx) {
    door_hangup(duk_get_int(ctx, 0));
    return 0;
}

duk_ret_t n_signal(duk_context* ctx) {
    door_signal(duk_get_int(ctx, 0), duk_get_int(ctx, 1));
    return 0;
}

duk_ret_t n_wait(duk_context* ctx) {
    duk_push_int(ctx, door_wait(duk_get_int(ctx, 0), duk_get_int(ctx, 1)));
    return 1;
}

duk_ret_t n_local(duk_context* ctx) {
    static std::string text;
    text = door_local_screen(duk_get_int(ctx, 0));
    duk_push_lstring(ctx, text.data(), text.size());
    return 1;
}

duk_ret_t n_log(duk_context* ctx) {
    static std::string text;
    text = sandbox_log();
    duk_push_lstring(ctx, text.data(), text.size());
    return 1;
}

// readFile(path, bytes): the file as the text form or the bytes form (see
// file_text.h), or null when there is none.
duk_ret_t n_read_file(duk_context* ctx) {
    static std::optional<std::string> text;
    static std::string where;
    const char* path = duk_safe_to_string(ctx, 0);
    const FileForm form = duk_to_boolean(ctx, 1) ? FileForm::Bytes : FileForm::Text;
    where = sandbox_path(path);
    // An empty path from sandbox_path counts as no file and gives null. A file that exists but is
    // empty gives "" instead.
    text = where.empty() ? std::nullopt : read_file(where);
    if (text) text = file_to_script(*text, form);
    if (!text) {
        duk_push_null(ctx);
        return 1;
    }
    duk_push_lstring(ctx, text->data(), text->size());
    return 1;
}

bool write_whole(const std::string& where, std::string_view text) {
    if (where.empty()) return false;
    // Replaces what the file held. When it cannot be opened the stream is in a failed state, the
    // write does nothing and the result is false.
    std::ofstream f(where, std::ios::binary | std::ios::trunc);
    f.write(text.data(), std::streamsize(text.size()));
    return bool(f);
}

// writeFile(path, text, bytes): true when written; false when the file
// cannot be written; the first character the form has no byte for, as a number.
duk_ret_t n_write_file(duk_context* ctx) {
    static std::optional<std::string> bytes;
    static std::string where;
    const char* path = duk_safe_to_string(ctx, 0);
    duk_size_t len = 0;
    const char* text = duk_safe_to_lstring(ctx, 1, &len);
    const FileForm form = duk_to_boolean(ctx, 2) ? FileForm::Bytes : FileForm::Text;
    uint32_t missing = 0;
    bytes = script_to_file(std::string_view(text, len), form, missing);
    // Decided before the file is opened, so text that cannot be converted leaves an existing file
    // as it was.
    if (!bytes) {
        duk_push_number(ctx, double(missing));
        return 1;
    }
    where = sandbox_path(path);
    duk_push_boolean(ctx, write_whole(where, *bytes));
    return 1;
}

duk_ret_t n_print(duk_context* ctx) {
    duk_size_t len = 0;
    const char* text = duk_safe_to_lstring(ctx, 0, &len);
    print_out(std::string_view(text, len));
    return 0;
}

// Name, function, argument count; the prelude reaches them as N.<name>.
const struct { const char* name; duk_c_function fn; duk_idx_t nargs; } kHarnessNatives[] = {
    {"begin", n_begin, 0},       {"end", n_end, 0},         {"start", n_start, 1},
    {"pump", n_pump, 1},         {"sleep", n_sleep, 1},     {"send", n_send, 2},
    {"key", n_key, 2},           {"screen", n_screen, 1},   {"row", n_row, 2},
    {"report", n_report, 1},     {"cursor", n_cursor, 1},   {"cell", n_cell, 3},
    {"snapshot", n_snapshot, 2}, {"online", n_online, 1},   {"hangup", n_hangup, 1},
    {"signal", n_signal, 2},     {"wait", n_wait, 2},       {"local", n_local, 1},
    {"log", n_log, 0},           {"readFile", n_read_file, 2}, {"writeFile", n_write_file, 3},
    {"print", n_print, 1},       {"received", n_received, 1},
    {"settle", n_settle, 2},     {"project", n_project, 2},
};

// Duktape requires that this handler does not return, since the heap can no longer be used. _exit
// ends the process at once, without running destructors or exit handlers.
void fatal_handler(void*, const char* msg) {
    fprintf(stderr, "qova-test: fatal engine error: %s\n", msg ? msg : "(none)");
    _exit(3);
}

// Compiles the prelude and the test, then runs them: [ ... result ] or [ ... error ].
duk_ret_t run_protected(duk_context* ctx, void* udata) {
    const std::string* source = static_cast<const std::string*>(udata);
    duk_push_string(ctx, kPrelude);
    duk_push_string(ctx, "qova-test");
    // Compiled as eval code, so calling it yields the value of its last expression: the function
    // that is called at the end with N, the file name and the test.
    duk_compile(ctx, DUK_COMPILE_EVAL);
    duk_call(ctx, 0);                                    // [ prelude ]
    duk_push_object(ctx);                                // [ prelude N ]
    for (const auto& n : kHarnessNatives) {
        // With a fixed argument count the engine pads missing arguments with undefined and drops
        // extra ones, so natives can use indices 0 to nargs - 1 without checking the top.
        duk_push_c_function(ctx, n.fn, n.nargs);
        duk_put_prop_string(ctx, -2, n.name);
    }
    duk_push_global_stash(ctx);
    duk_get_prop_string(ctx, -1, "fileName");            // [ prelude N stash fileName ]
    duk_remove(ctx, -2);                                 // [ prelude N fileName ]
    duk_push_lstring(ctx, source->data(), source->size());
    duk_dup(ctx, -2);
    // Takes the source and the copied file name off the stack and leaves a function that has not
    // run yet. A syntax error is thrown here, before the prelude starts, and carries the file's
    // name.
    duk_compile(ctx, 0);                                 // [ prelude N fileName testFn ]
    duk_call(ctx, 3);                                    // [ result ]
    return 1;
}

}  // namespace

FileResult run_test_file(const std::string& path, const HarnessOptions& opts) {
    // Copied to the static because natives get nothing but the engine context.
    options = opts;
    FileResult result;
    std::optional<std::string> read = read_file(path);
    if (!read) {
        print_out("FAIL " + path + "\n     cannot read the test file\n");
        result.failed = 1;
        return result;
    }
    std::string& source = *read;
    test_dir = fs::absolute(path).parent_path().string();
    // The project belongs to one test file; one named by an earlier file must not carry over to
    // this one.
    sandbox_forget_project();
    test_stem = fs::path(path).stem().string();

    duk_context* ctx = duk_create_heap(nullptr, nullptr, nullptr, nullptr, fatal_handler);
    if (!ctx) {
        print_out("FAIL " + path + "\n     cannot create the engine\n");
        result.failed = 1;
        return result;
    }
    // Leaves the name where run_protected fetches it; its one udata pointer is taken by the
    // source.
    duk_push_global_stash(ctx);
    duk_push_lstring(ctx, path.data(), path.size());
    duk_put_prop_string(ctx, -2, "fileName");
    duk_pop(ctx);
    // Errors thrown inside end here as a return code, with exactly one value on the stack either
    // way. The source lives outside the call, so a jump out of it cannot skip its destructor.
    if (duk_safe_call(ctx, run_protected, &source, 0, 1) != DUK_EXEC_SUCCESS) {
        // a syntax error in the file, or an engine error outside any test
        if (duk_is_object(ctx, -1)) duk_get_prop_string(ctx, -1, "stack");
        else duk_dup_top(ctx);
        // Both branches above pushed one value, so the thrown value itself is at -2. It is used
        // when "stack" is not a string.
        const char* text = duk_is_string(ctx, -1) ? duk_get_string(ctx, -1) : duk_safe_to_string(ctx, -2);
        print_out("FAIL " + path + "\n     " + std::string(text ? text : "error") + "\n");
        result.failed = 1;
        // The error may have come while a sandbox was open, before the script got to call end.
        sandbox_end(opts.keep);
    } else {
        // The prelude returns [passed, failed]. After both reads passed is at -2 and failed at -1,
        // so [5, 1] gives 5 passes and 1 failure.
        duk_get_prop_index(ctx, -1, 0);
        duk_get_prop_index(ctx, -2, 1);
        result.passed = duk_get_int(ctx, -2);
        result.failed = duk_get_int(ctx, -1);
    }
    duk_destroy_heap(ctx);
    return result;
}
