// The engine's function-local singletons: built at the first get(), in a thread-safe way, and
// destroyed at process exit in the reverse order of their first get().
#pragma once

template <typename T> struct Singleton {
    static T *get()
    {
        static T data;
        return &data;
    }
};
