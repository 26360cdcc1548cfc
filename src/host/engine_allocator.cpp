#include "host/engine_allocator.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

namespace {

// Blocks this big or bigger (a long string or buffer: a whole file read,
// text built up by a door) are backed by huge pages where the system gives
// them. Such a block is written whole as soon as it is made, and on a
// virtual machine each small page's first touch is a fault that costs more
// than copying the page: 64 MiB took about 220 ms in small pages here and
// about 14 ms in huge ones. Smaller blocks, all that an idle door holds,
// stay as malloc gives them.
constexpr size_t kHugeBlock = size_t(4) << 20;
constexpr uintptr_t kHugePage = uintptr_t(2) << 20;

void* advise_huge(void* p, size_t size) {
    if (p == nullptr || size < kHugeBlock) return p;
    // Only the huge pages wholly inside the block: its ends share pages
    // with malloc's header and with nothing else of ours.
    const uintptr_t start = (reinterpret_cast<uintptr_t>(p) + kHugePage - 1) & ~(kHugePage - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + size) & ~(kHugePage - 1);
    if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
    return p;
}

void* engine_alloc(void*, size_t size) {
    return advise_huge(std::malloc(size), size);
}

void* engine_realloc(void*, void* ptr, size_t size) {
    return advise_huge(std::realloc(ptr, size), size);
}

void engine_free(void*, void* ptr) {
    std::free(ptr);
}

}  // namespace

EngineAllocator engine_allocator = {engine_alloc, engine_realloc, engine_free, nullptr, nullptr};
