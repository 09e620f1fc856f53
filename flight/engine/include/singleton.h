// The engine's function-local singletons: built at the first get(), in a thread-safe way, and
// destroyed at process exit in the reverse order of their first get().
#pragma once

#include <atomic>

template <typename T> struct Singleton {
    static T *get()
    {
        // The board's ARM9 has no atomic load: the guard of a function-local static is a library
        // call at every get(). Once the object is built, this pointer answers instead.
        static std::atomic<T *> built{nullptr};
        if (T *p = built.load(std::memory_order_acquire))
            return p;
        static T data;
        built.store(&data, std::memory_order_release);
        return &data;
    }
};
