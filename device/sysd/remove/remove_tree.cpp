#include "remove_tree.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// The folder name inside dirfd as a stream, never through a link; null when it cannot be read.
DIR *open_folder(int dirfd, const char *name)
{
    int fd = openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    DIR *dir = fdopendir(fd);
    if (dir == nullptr)
        close(fd);
    return dir;
}

// Removes name inside the folder dirfd; a folder is emptied first through a descriptor opened
// without following links, so a link planted anywhere below is removed, not entered.
int remove_at(int dirfd, const char *name)
{
    struct stat st;
    if (fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? 0 : -1;
    if (!S_ISDIR(st.st_mode))
        return unlinkat(dirfd, name, 0) == 0 || errno == ENOENT ? 0 : -1;
    DIR *dir = open_folder(dirfd, name);
    if (dir == nullptr)
        return -1;
    const int fd = ::dirfd(dir);
    int result = 0;
    while (const dirent *entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)
            continue;
        if (remove_at(fd, entry->d_name) != 0)
            result = -1;
    }
    closedir(dir);
    if (unlinkat(dirfd, name, AT_REMOVEDIR) != 0 && errno != ENOENT)
        result = -1;
    return result;
}

template <typename Keep> int for_entries(const char *folder, Keep keep, bool folders_too)
{
    DIR *dir = open_folder(AT_FDCWD, folder);
    if (dir == nullptr)
        return errno == ENOENT ? 0 : -1;
    const int fd = dirfd(dir);
    int result = 0;
    while (const dirent *entry = readdir(dir)) {
        if (keep(entry->d_name))
            continue;
        struct stat st;
        if (!folders_too && fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(st.st_mode))
            continue;
        if (remove_at(fd, entry->d_name) != 0)
            result = -1;
    }
    closedir(dir);
    return result;
}

} // namespace

int remove_folder_entries(const char *folder)
{
    return for_entries(
        folder, [](const char *name) { return name[0] == '.'; }, true);
}

int remove_tree(const char *path)
{
    return remove_at(AT_FDCWD, path);
}

void remove_matching(const char *folder, const char *pattern)
{
    for_entries(
        folder, [pattern](const char *name) { return fnmatch(pattern, name, FNM_PERIOD) != 0; },
        false);
}
