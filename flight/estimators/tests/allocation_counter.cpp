#include "allocation_counter.h"

#include <cstddef>

namespace
{

// Per thread: the other threads of the program (a simulated board's, a HAL's) allocate as they
// please while the counted code runs.
thread_local bool counting = false;
thread_local long allocations = 0;

void count()
{
    if (counting)
        allocations++;
}

} // namespace

// GCC names its sanitizers by macro, clang by feature test.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ALLOCATION_COUNTER_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) ||                               \
    defined(ALLOCATION_COUNTER_SANITIZED)

// The sanitizer runtime's own interface; its header is not installed with the compiler.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void *, size_t),
                                                         void (*)(const volatile void *));

namespace
{

// The sanitizer's allocator serves operator new and malloc alike; replacing malloc under it
// would run instrumented code before the runtime is up.
void onMalloc(const volatile void *, size_t)
{
    count();
}
void onFree(const volatile void *) {}

[[maybe_unused]] const int installed = __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree);

} // namespace

#else

// glibc's own allocator, under the names it exports for programs that wrap it. operator new
// takes its storage here too.
extern "C" void *__libc_malloc(size_t);
extern "C" void *__libc_calloc(size_t, size_t);
extern "C" void *__libc_realloc(void *, size_t);
extern "C" void *__libc_memalign(size_t, size_t);
extern "C" void __libc_free(void *);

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
    count();
    return __libc_realloc(p, size);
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
    return *out != nullptr ? 0 : 12; // ENOMEM
}
void free(void *p)
{
    __libc_free(p);
}

} // extern "C"

#endif

namespace testing_alloc
{

void startCounting()
{
    allocations = 0;
    counting = true;
}

long stopCounting()
{
    counting = false;
    return allocations;
}

} // namespace testing_alloc
