#include "host/run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <duktape.h>

#include "bridge/marshal.h"
#include "host/native_table.h"
#include "caller/connection.h"
#include "caller/connection_record.h"
#include "caller/local_screen.h"
#include "caller/output.h"
#include "host/engine_allocator.h"
#include "host/log.h"
#include "host/options.h"
#include "net/socket_table.h"
#include "session/dropfile.h"
#include "session/session_info.h"
#include "util/clock.h"
#include "util/exit_codes.h"
#include "util/path.h"
#include "util/text_file.h"

namespace {

// The run's process-wide values: the command line as parsed, where the
// executable and the runtime library are (both with a trailing "/"), the
// session info document handed to scripts as __qova_info, and the caller's
// socket from the dropfile (-1 when there is none).
HostOptions host_options;
std::string exe_dir;
std::string lib_dir;  // exe_dir + "lib/", or exe_dir + "LIB/" when "lib" is not a directory
std::string session_info_text;
int64_t caller_socket = -1;

std::string find_exe_dir() {
    std::string dir = executable_dir();
    if (!dir.empty()) return dir;
    std::string cwd = current_dir();
    if (cwd.back() != '/') cwd += '/';
    return cwd;
}

bool is_dir(const std::string& path) {
    struct stat st{};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_file(const std::string& path) {
    struct stat st{};
    return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// Stores the natives and the host globals on the global object.
void publish_globals(duk_context* ctx) {
    duk_push_global_object(ctx);  // [ global ]
    duk_push_object(ctx);         // [ global __n ]
    native_register_all(ctx);
    duk_put_prop_string(ctx, -2, "__n");
    push_host_string(ctx, session_info_text);
    duk_put_prop_string(ctx, -2, "__qova_info");
    push_host_string(ctx, host_options.script_path);
    duk_put_prop_string(ctx, -2, "__qova_script");
    duk_push_array(ctx);  // [ global args ]
    duk_uarridx_t i = 0;
    for (const std::string& arg : host_options.script_args) {
        push_host_string(ctx, arg);
        duk_put_prop_index(ctx, -2, i++);
    }
    duk_put_prop_string(ctx, -2, "__qova_args");
    duk_pop(ctx);  // [ ]
}

// What the session info document takes from this run; `dropfile_path` is the
// dropfile named or found.
SessionHost session_host(const std::string& dropfile_path) {
    SessionHost host;
    // An empty path expands to the working directory with a trailing "/".
    host.dropfile_path = expand_path(dropfile_path);
    host.lib_dir = lib_dir;
    host.exe_dir = exe_dir;
    host.log_level = host_options.log_level;
    host.local = host_options.force_local || caller_socket < 0;
    return host;
}

void log_note(const std::string& text) { log_line(text); }

// What is at descriptor `fd` when it is no socket: "not open", "not a socket
// but a regular file", ...; empty for a socket.
std::string descriptor_problem(int64_t fd) {
    struct stat st{};
    if (fd > INT32_MAX || (fcntl(int(fd), F_GETFD) < 0 && errno == EBADF) || fstat(int(fd), &st) != 0)
        return "not open";
    if (S_ISSOCK(st.st_mode)) return {};
    const char* kind = S_ISREG(st.st_mode)    ? "a regular file"
                       : S_ISDIR(st.st_mode)  ? "a directory"
                       : S_ISFIFO(st.st_mode) ? "a pipe"
                       : S_ISCHR(st.st_mode)  ? "a character device"
                       : S_ISBLK(st.st_mode)  ? "a block device"
                                              : "something else";
    return std::string("not a socket but ") + kind;
}

// A door entry set up wrongly still runs as the host always ran it, but the
// sysop learns why the caller sees nothing: these lines are written at the
// default log level, since the run itself gives no other sign.
void note_dropfile_mistakes(const DropfileRead& dropfile) {
    if (!dropfile.path.empty() && dropfile.session.dropfile_kind == "none") {
        log_line("Dropfile not found: " + expand_path(dropfile.path) +
                 "; the door runs as the local sysop");
        return;
    }
    if (dropfile.session.comm_type != 2 || host_options.force_local) return;
    const std::string socket = std::to_string(dropfile.socket);
    if (dropfile.socket < 0) {
        log_line("Dropfile socket " + socket + " is not a descriptor; the door runs on the console");
        return;
    }
    const std::string problem = descriptor_problem(dropfile.socket);
    if (!problem.empty())
        log_line("Dropfile socket " + socket + " is " + problem +
                 "; the carrier drops at the door's first read or write");
}

void show_run_error(std::string_view text) {
    log_line("Runtime error: " + std::string(text));
    local_screen_write("\r\n" + std::string(text) + "\r\n");
}

// Reports the error value on top of the stack: log and local screen only.
void report_run_error(duk_context* ctx) {
    // [ ... err ]; reading "stack" may run a getter, and a throw there is fatal.
    bool object = duk_get_type(ctx, -1) == DUK_TYPE_OBJECT;
    if (object) duk_get_prop_string(ctx, -1, "stack");  // [ ... err stack ]
    show_run_error(get_string_arg(ctx, -1));
    if (object) duk_pop(ctx);  // [ ... err ]
}

// Ends every line of `text` with LF, in place: CR LF and a lone CR become LF,
// and a last line without an end gets one.
void end_lines_with_lf(std::string& text) {
    char* const p = text.data();
    const size_t n = text.size();
    // Up to the first CR the text stays as it is; most files have none.
    const void* cr = std::memchr(p, '\r', n);
    size_t o = cr != nullptr ? size_t(static_cast<const char*>(cr) - p) : n;
    for (size_t i = o; i < n; ++i) {
        if (p[i] != '\r') {
            p[o++] = p[i];
        } else {
            p[o++] = '\n';
            if (i + 1 < n && p[i + 1] == '\n') ++i;
        }
    }
    text.resize(o);
    if (o > 0 && text[o - 1] != '\n') text += '\n';
}

// Compiles and calls the runtime library, whose source is on top of the
// stack; returns the exit code.
int run_library(duk_context* ctx, const std::string& file_name) {
    push_host_string(ctx, file_name);  // [ source name ]
    int rc = int(duk_compile_raw(ctx, nullptr, 0, 2 | DUK_COMPILE_SAFE));  // [ fn | err ]
    if (rc == 0) rc = int(duk_pcall(ctx, 0));                             // [ value | err ]
    int result;
    if (rc != 0) {
        report_run_error(ctx);
        result = kExitError;
    } else {
        result = int(duk_get_int(ctx, -1));
    }
    duk_pop(ctx);
    return result;
}

// The engine's fatal-error callback: logs, tells the caller, restores the
// console and ends the process with kExitEngineFatal. Never returns.
[[noreturn]] void engine_fatal_handler(void*, const char* message) {
    log_line(std::string("FATAL (duktape): ") + (message ? message : ""));
    caller_write("\r\nDoor engine fatal error - returning to the BBS.\r\n");
    caller_close();
    std::fflush(stdout);
    std::_Exit(kExitEngineFatal);
}

// Everything that runs while the caller connection is open: the engine, the
// runtime library and their log lines. Returns the exit code.
int run_session(const std::string& dropfile_path) {
    if (log_level >= kLogOptional) {
        char sock[32];
        std::snprintf(sock, sizeof sock, "%lld", static_cast<long long>(caller_socket));
        log_line("Start " + host_options.script_path + "  dropfile=" + dropfile_path +
                 "  socket=" + sock);
    }

    duk_context* ctx = duk_create_heap(engine_allocator.alloc, engine_allocator.realloc, engine_allocator.free,
                                       engine_allocator.udata, engine_fatal_handler);
    if (ctx == nullptr) {
        log_line("Unable to create JS heap");
        return kExitNotStarted;
    }
    if (engine_allocator.heap_made != nullptr) engine_allocator.heap_made(engine_allocator.udata);
    publish_globals(ctx);

    const std::string lib_file = lib_dir + "qova.js";
    std::optional<std::string> text = read_text_file(lib_file);
    if (!text) {
        duk_destroy_heap(ctx);
        log_line("Missing " + lib_file);
        std::printf("QOVA: missing %s\n", lib_file.c_str());
        std::fflush(stdout);
        return kExitNotStarted;
    }
    end_lines_with_lf(*text);
    push_host_string(ctx, *text);  // [ source ]
    // The engine holds its own copy now; the host's goes before compiling, so
    // that the compiler and the door reuse its memory.
    text.reset();

    int result = run_library(ctx, lib_file);
    duk_destroy_heap(ctx);

    // The call's own endings have said why in their own line already.
    if (log_level >= kLogOptional || (result != 0 && !is_call_ending(result)))
        log_line("Exit " + std::to_string(result));
    return result;
}

}  // namespace

int host_run(int argc, char** argv) {
    exe_dir = find_exe_dir();
    lib_dir = exe_dir + "lib/";
    if (!is_dir(lib_dir)) lib_dir = exe_dir + "LIB/";
    log_path = exe_dir + "QOVA.LOG";
    net_sockets.tls_library_dir = exe_dir;

    if (!parse_command_line(argc, argv, host_options)) print_usage();
    log_level = host_options.log_level;
    host_options.script_path = expand_path(host_options.script_path);
    if (!is_file(host_options.script_path)) {
        std::printf("QOVA: script not found: %s\n", host_options.script_path.c_str());
        std::fflush(stdout);
        log_line("Script not found: " + host_options.script_path);
        return kExitNotStarted;
    }

    DropfileRead dropfile;
    const bool dropfile_read =
        read_dropfile(host_options.dropfile_path, host_options.force_local, host_options.use_alias, dropfile);
    // The dropfile named or found; the parsed options keep what was given.
    const std::string& dropfile_path = dropfile.path;
    caller_socket = dropfile.socket;
    if (!dropfile_read) {
        std::printf("QOVA: cannot read dropfile: %s\n", dropfile_path.c_str());
        std::fflush(stdout);
        log_line("Cannot read dropfile: " + dropfile_path);
        return kExitNotStarted;
    }
    if (caller_socket >= 0 && caller_socket <= INT32_MAX && isatty(int(caller_socket))) {
        // A BBS that runs doors on a pseudo-terminal may still write type 2
        // with descriptor 0: that descriptor is the console, not a socket.
        log_line("Descriptor " + std::to_string(caller_socket) +
                 " in the dropfile is a terminal, not a socket: the console is the caller");
        caller_socket = -1;
    } else {
        note_dropfile_mistakes(dropfile);
    }
    session_info_text = session_info_document(dropfile.session, session_host(dropfile_path));

    local_screen_switches.local_screen = !host_options.no_local_screen;
    local_screen_switches.console_cp437 = host_options.console_cp437;
    caller.send_deadline = ticks_ms() + int64_t(dropfile.session.seconds) * 1000;
    caller.note = log_note;
    log_prepare_for_handlers();
    caller.note_in_handler = log_line_in_handler;
    caller_open(caller_socket, !host_options.raw);

    const int result = run_session(dropfile_path);
    caller_close();
    return result;
}
