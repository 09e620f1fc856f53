// Heap paths for the file helpers: absolute names, and a folder joined with an entry.
#pragma once

#include <stdlib.h>

namespace ketl
{
constexpr unsigned kFileMode = 0666;
constexpr unsigned kFolderMode = 0777;

// A malloc'd copy of name with "/" in front when it has none; NULL when memory is short.
char *absolute_path(const char *name);
// A malloc'd folder "/" name (no second "/" after a folder that ends with one), or NULL.
char *join_path(const char *folder, const char *name);

// Frees the path when it goes out of scope.
struct HeapPath {
    char *path;
    explicit HeapPath(char *p) : path(p) {}
    ~HeapPath() { free(path); }
    HeapPath(const HeapPath &) = delete;
    HeapPath &operator=(const HeapPath &) = delete;
};
} // namespace ketl
