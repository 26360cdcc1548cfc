#include "host/failing_alloc.h"

#include <cstdio>
#include <cstdlib>

#include "host/engine_allocator.h"

namespace {

bool armed = false;                // the heap exists; allocations count
unsigned long long counted = 0;    // allocations and growing reallocations so far
unsigned long long fail_from = 0;  // the first to fail; 0 for none
unsigned long long fail_count = 1; // how many fail in a row from fail_from
unsigned long long fail_every = 0; // every fail_every-th fails; 0 for none

// True when the allocation being made now is to fail.
bool fails_now() {
    if (!armed) return false;
    ++counted;
    if (fail_every != 0) return counted % fail_every == 0;
    if (fail_from == 0) return false;
    return counted >= fail_from && counted - fail_from < fail_count;
}

void* hook_alloc(void*, size_t size) {
    return fails_now() ? nullptr : std::malloc(size);
}

void* hook_realloc(void*, void* ptr, size_t size) {
    // A shrink to nothing is a free, which the engine never expects to fail.
    if (size != 0 && fails_now()) return nullptr;
    return std::realloc(ptr, size);
}

void hook_free(void*, void* ptr) {
    std::free(ptr);
}

void arm(void*) {
    armed = true;
}

void report_count() {
    std::fprintf(stderr, "qova: %llu engine allocations\n", counted);
}

}  // namespace

void failing_alloc_install() {
    const char* text = std::getenv("QOVA_FAIL_ALLOC");
    if (text == nullptr) return;
    char* end = nullptr;
    if (*text == '%') fail_every = std::strtoull(text + 1, nullptr, 10);
    else fail_from = std::strtoull(text, &end, 10);
    if (end != nullptr && *end == ':') fail_count = std::strtoull(end + 1, nullptr, 10);
    engine_allocator = {hook_alloc, hook_realloc, hook_free, nullptr, arm};
    std::atexit(report_count);
}
