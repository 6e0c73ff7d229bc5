// The C allocator is replaced for the whole process so that an allocation
// anywhere, in any library, is seen; each entry counts and hands over to
// glibc's own allocator. operator new lands here through malloc.
#include "alloc_count.h"

#include <cerrno>
#include <cstddef>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void* __libc_valloc(size_t size);
void* __libc_pvalloc(size_t size);
}

namespace {

// Initial-exec TLS: reading it never allocates, so it is safe inside malloc.
thread_local uint64_t allocations __attribute__((tls_model("initial-exec"))) = 0;

}  // namespace

uint64_t thread_allocation_count() { return allocations; }

extern "C" {

void* malloc(size_t size) {
    ++allocations;
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
    ++allocations;
    return __libc_calloc(count, size);
}

void* realloc(void* block, size_t size) {
    ++allocations;
    return __libc_realloc(block, size);
}

void* memalign(size_t alignment, size_t size) {
    ++allocations;
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) {
    ++allocations;
    return __libc_memalign(alignment, size);
}

void* valloc(size_t size) {
    ++allocations;
    return __libc_valloc(size);
}

void* pvalloc(size_t size) {
    ++allocations;
    return __libc_pvalloc(size);
}

int posix_memalign(void** out, size_t alignment, size_t size) {
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
    ++allocations;
    void* block = __libc_memalign(alignment, size);
    if (!block && size != 0) return ENOMEM;
    *out = block;
    return 0;
}

}  // extern "C"
