#pragma once
// The engine heap's allocation functions: by default malloc's, with huge
// pages advised for the biggest blocks (engine_allocator.cpp); the test
// build's failing_alloc.h points them at functions that fail where the
// environment says.
#include <cstddef>

// Allocation functions with the signatures of the engine's own callbacks;
// `heap_made`, when set, is called once the heap exists.
struct EngineAllocator {
    void* (*alloc)(void* udata, size_t size);
    void* (*realloc)(void* udata, void* ptr, size_t size);
    void (*free)(void* udata, void* ptr);
    void* udata;
    void (*heap_made)(void* udata);
};
// What host_run creates the engine heap with; set before host_run.
extern EngineAllocator engine_allocator;
