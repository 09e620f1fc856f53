#include "allocation_counter.h"

#include <cstdlib>
#include <new>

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

#if defined(__SANITIZE_ADDRESS__)

// The sanitizer runtime's own interface; its header is not installed with the compiler.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void *, size_t),
                                                         void (*)(const volatile void *));

namespace
{

// The sanitizer's allocator serves operator new and malloc alike.
void onMalloc(const volatile void *, size_t)
{
    count();
}
void onFree(const volatile void *) {}

[[maybe_unused]] const int installed = __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree);

} // namespace

#else

void *operator new(std::size_t size)
{
    count();
    if (void *p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void *operator new[](std::size_t size)
{
    return operator new(size);
}
void operator delete(void *p) noexcept
{
    std::free(p);
}
void operator delete(void *p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void *p) noexcept
{
    std::free(p);
}
void operator delete[](void *p, std::size_t) noexcept
{
    std::free(p);
}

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
