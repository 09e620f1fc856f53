/*
 * Wraps the C library's file calls so that they run on the path ozl_board_path produces, and
 * returns -1 or null without making the call when a path does not resolve. Folder removal instead
 * hands the path on unchanged.
 */
#include "azurn_fs.h"

#include "ozl/ozl_board.h"
#include "ozl/sup_dirs.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

namespace
{

// Holds the resolved path on the caller's stack for as long as the wrapped call runs; text may be
// read only when ok is true.
struct Resolved {
    explicit Resolved(const char *path) : ok(ozl_board_path(path, text, sizeof text) != nullptr) {}
    char text[PATH_MAX];
    bool ok;
};

} // namespace

extern "C" {

int azurn_fs_open(const char *path, int flags, mode_t mode)
{
    Resolved r(path);
    return r.ok ? open(r.text, flags, mode) : -1;
}

FILE *azurn_fs_fopen(const char *path, const char *mode)
{
    Resolved r(path);
    return r.ok ? fopen(r.text, mode) : nullptr;
}

int azurn_fs_stat(const char *path, struct stat *st)
{
    Resolved r(path);
    return r.ok ? stat(r.text, st) : -1;
}

int azurn_fs_lstat(const char *path, struct stat *st)
{
    Resolved r(path);
    return r.ok ? lstat(r.text, st) : -1;
}

int azurn_fs_mkdir(const char *path, mode_t mode)
{
    Resolved r(path);
    return r.ok ? mkdir(r.text, mode) : -1;
}

DIR *azurn_fs_opendir(const char *path)
{
    Resolved r(path);
    return r.ok ? opendir(r.text) : nullptr;
}

int azurn_fs_rename(const char *from, const char *to)
{
    Resolved a(from);
    Resolved b(to);
    // Each path has its own buffer, and nothing is renamed unless both resolve.
    return a.ok && b.ok ? rename(a.text, b.text) : -1;
}

int azurn_fs_unlink(const char *path)
{
    Resolved r(path);
    return r.ok ? unlink(r.text) : -1;
}

int azurn_fs_rmdir(const char *path)
{
    return sup_rmdir(path); // resolves the board path itself
}
}
