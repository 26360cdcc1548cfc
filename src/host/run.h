#pragma once
// The run sequence: one caller from the command line to the exit code.
#include <cstddef>
#include <cstdint>
#include <string>

// Directory of the running executable, absolute, with a trailing "/".
extern std::string exe_dir;
// exe_dir + "lib/", or exe_dir + "LIB/" when "lib" is not a directory.
extern std::string lib_dir;
// exe_dir + "QOVA.LOG".
extern std::string log_path;
// The session info document handed to scripts as __qova_info.
extern std::string session_info_text;
// The caller's socket from the dropfile; -1 when there is none.
extern int64_t caller_socket;

// Allocation functions for the engine heap (signatures as the engine's own
// callbacks); all null, the default, for the engine's built-in ones.
// `heap_made`, when set, is called once the heap exists.
struct EngineAllocator {
    void* (*alloc)(void* udata, size_t size);
    void* (*realloc)(void* udata, void* ptr, size_t size);
    void (*free)(void* udata, void* ptr);
    void* udata;
    void (*heap_made)(void* udata);
};
extern EngineAllocator engine_allocator;

// Runs the door host for one caller and returns the exit code.
int host_run(int argc, char** argv);
// The engine's fatal-error callback: logs, tells the caller, restores the
// console and ends the process with code 3. Never returns.
[[noreturn]] void engine_fatal_handler(void* udata, const char* message);
