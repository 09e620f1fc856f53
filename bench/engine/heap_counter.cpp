/*
 * Replaces the C allocation functions with wrappers that add to a tally while counting is on, then
 * forward to glibc. start() zeroes the tally and stop() returns it; tally and switch are per
 * thread, so other threads' allocations stay out.
 */
#include "heap_counter.h"

#include <stddef.h>

#include <new>

// glibc's own allocator, under the names it exports for programs that wrap it.
extern "C" void *__libc_malloc(size_t);
extern "C" void *__libc_calloc(size_t, size_t);
extern "C" void *__libc_realloc(void *, size_t);
extern "C" void *__libc_memalign(size_t, size_t);
extern "C" void __libc_free(void *);

namespace
{

thread_local bool counting = false;
thread_local long allocations = 0;

void count()
{
    if (counting)
        allocations++;
}

} // namespace

extern "C" {

void *malloc(size_t size)
{
    count();
    return __libc_malloc(size);
}
void *calloc(size_t n, size_t size)
{
    count();
    return __libc_calloc(n, size);
}
void *realloc(void *p, size_t size)
{
    // Each call counts as one allocation, even when the block is resized in place.
    count();
    return __libc_realloc(p, size);
}
void free(void *p)
{
    __libc_free(p);
}
void *aligned_alloc(size_t alignment, size_t size)
{
    count();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void **out, size_t alignment, size_t size)
{
    count();
    *out = __libc_memalign(alignment, size);
    // posix_memalign reports failure through its return value, not errno.
    return *out != nullptr ? 0 : 12; // ENOMEM
}

} // extern "C"

namespace heap_counter
{

void start()
{
    allocations = 0;
    counting = true;
}

long stop()
{
    counting = false;
    return allocations;
}

} // namespace heap_counter
