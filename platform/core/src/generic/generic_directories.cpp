// The default directory table and file-tree helpers. Slots hold board paths; every access to
// the file system resolves them through the board root.
#include "ozl/sup_dirs.h"

#include "ozl/ozl_assert.h"
#include "ozl/ozl_board.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Indexed by dir_type, so the initialisers must follow the order of its constants.
char default_dirs[SUP_DIR_COUNT][SUP_DIR_NAME_SIZE] = {"/tmp", "/etc", "/data", "/factory"};
// Set once a slot has passed its check and never reset: a directory that disappears later goes
// unnoticed by sup_get_default_dir.
int default_dir_checked[SUP_DIR_COUNT];

// These types must be writable to pass sup_check_dir; the others need only read and search access.
bool writable_type(dir_type type)
{
    return type == SUP_DIR_TMP || type == SUP_DIR_DATA;
}

// The environment gets the resolved path, since library code reading TMPDIR knows nothing of the
// board root. A value already set is replaced.
void export_tmpdir(const char *path)
{
    setenv("TMPDIR", ozl::board_path(path).c_str(), 1);
}

// The root "/" itself is kept (keep_top).
int remove_tree(const std::string &path, bool keep_top)
{
    DIR *dir = opendir(path.c_str());
    if (dir == nullptr)
        return errno;
    int err = 0;
    bool removed;
    // Removing entries while reading a directory can make readdir miss some, so passes repeat
    // until one removes nothing. With three files, the first pass may remove them all and the
    // second then sees only "." and "..", which ends the loop.
    do {
        removed = false;
        errno = 0;
        while (struct dirent *entry = readdir(dir)) {
            if (!sup_is_subdirectory(entry->d_name))
                continue;
            std::string child = path;
            if (child.empty() || child.back() != '/')
                child += '/';
            child += entry->d_name;
            struct stat st;
            // lstat doesn't follow links: a link to a directory is removed as a link, and the tree
            // it points to stays.
            if (lstat(child.c_str(), &st) != 0) {
                err = errno;
                break;
            }
            if (S_ISDIR(st.st_mode))
                err = remove_tree(child, false);
            else if (remove(child.c_str()) != 0)
                err = errno;
            // The first error ends the whole removal; entries already removed stay gone.
            if (err != 0)
                break;
            removed = true;
        }
        if (err == 0 && removed)
            rewinddir(dir);
    } while (err == 0 && removed);
    closedir(dir);
    if (err == 0 && !keep_top && rmdir(path.c_str()) != 0)
        err = errno;
    return err;
}

} // namespace

extern "C" int sup_check_dir(const char *path, dir_type type)
{
    if (path == nullptr || type >= SUP_DIR_COUNT)
        return -1;
    std::string resolved = ozl::board_path(path);
    int mode = writable_type(type) ? (R_OK | W_OK | X_OK) : (R_OK | X_OK);
    if (access(resolved.c_str(), mode) != 0) {
        if (errno == ENOENT)
            OZL_LOG(POS, SUP_LOG_ERR, "directory %s doesn't exist\n", path);
        else
            OZL_LOG(POS, SUP_LOG_ERR, "directory %s cannot be opened: %s\n", path, strerror(errno));
        return -1;
    }
    // A read-only type that turns out to be writable is only worth a warning; the check still
    // succeeds.
    if (!writable_type(type) && access(resolved.c_str(), W_OK) == 0)
        OZL_LOG(POS, SUP_LOG_WARN, "ro directory %s is writable\n", path);
    return 0;
}

// Checks the SUP_DIR_TMP slot alone and returns 0 even if that fails, in which case TMPDIR keeps
// its earlier value.
extern "C" int sup_check_default_dirs(void)
{
    if (sup_check_dir(default_dirs[SUP_DIR_TMP], SUP_DIR_TMP) == 0)
        export_tmpdir(default_dirs[SUP_DIR_TMP]);
    return 0;
}

extern "C" void sup_display_default_dirs(void)
{
    for (dir_type t = 0; t < SUP_DIR_COUNT; ++t)
        OZL_LOG(POS, SUP_LOG_INFO, "directory ind : %d : %s\n", static_cast<int>(t),
                default_dirs[t]);
}

// Checks the slot on first use and asserts if the check fails. The pointer leads into the table
// itself, so a later sup_set_default_dir on this type changes the text the caller holds.
extern "C" const char *sup_get_default_dir(dir_type type)
{
    if (type >= SUP_DIR_COUNT)
        return nullptr;
    if (!default_dir_checked[type]) {
        int ret = sup_check_dir(default_dirs[type], type);
        OZL_ASSERT(ret == 0);
        default_dir_checked[type] = 1;
    }
    return default_dirs[type];
}

// The caller frees the result. No separator is added: "/data" with "log" gives "/datalog", so the
// suffix needs its own leading slash. The directory itself isn't checked here.
extern "C" char *sup_append_default_dir(dir_type type, const char *suffix)
{
    if (type >= SUP_DIR_COUNT || suffix == nullptr)
        return nullptr;
    size_t dir_len = std::strlen(default_dirs[type]);
    size_t suffix_len = std::strlen(suffix);
    char *path = static_cast<char *>(std::malloc(dir_len + suffix_len + 1));
    if (path == nullptr)
        return nullptr;
    std::memcpy(path, default_dirs[type], dir_len);
    std::memcpy(path + dir_len, suffix, suffix_len + 1);
    return path;
}

extern "C" int sup_set_default_dir(const char *path, dir_type type)
{
    if (type >= SUP_DIR_COUNT) {
        OZL_LOG(POS, SUP_LOG_ERR, "invalid dir_type in sup_set_default_dir\n");
        return 1;
    }
    // A length equal to SUP_DIR_NAME_SIZE is refused as well, leaving room for the terminator that
    // strcpy writes below.
    if (path == nullptr || std::strlen(path) >= SUP_DIR_NAME_SIZE) {
        OZL_LOG(POS, SUP_LOG_ERR, "directory name too long\n");
        return 1;
    }
    // Checked before the copy, so a refused path leaves the slot and TMPDIR unchanged.
    if (sup_check_dir(path, type) != 0)
        return 1;
    std::strcpy(default_dirs[type], path);
    default_dir_checked[type] = 1;
    if (type == SUP_DIR_TMP)
        export_tmpdir(path);
    return 0;
}

// Looks at the name only: anything but "." and ".." passes, plain files included. It keeps
// remove_tree from descending into itself or its parent.
extern "C" int sup_is_subdirectory(const char *name)
{
    if (name == nullptr || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
        return 0;
    return 1;
}

extern "C" int sup_rmdir(const char *path)
{
    OZL_ASSERT(path != nullptr);
    if (!sup_is_subdirectory(path))
        return EINVAL;
    // Reduces leading slashes to one, so that "///" compares equal to "/" below and the root is
    // emptied but not removed.
    while (path[0] == '/' && path[1] == '/')
        ++path;
    return remove_tree(ozl::board_path(path), std::strcmp(path, "/") == 0);
}

extern "C" int sup_remove(const char *path)
{
    if (path == nullptr)
        return EINVAL;
    std::string resolved = ozl::board_path(path);
    struct stat st;
    if (lstat(resolved.c_str(), &st) != 0)
        return errno;
    // Passes the board path on, not the resolved one, because sup_rmdir does its own resolving.
    if (S_ISDIR(st.st_mode))
        return sup_rmdir(path);
    return remove(resolved.c_str()) == 0 ? 0 : errno;
}

// Syncing the directory's own descriptor flushes its entries, such as names just created or
// renamed.
extern "C" int sup_syncdir(const char *path)
{
    if (path == nullptr)
        return EINVAL;
    int fd = open(ozl::board_path(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    if (fsync(fd) != 0) {
        // Saved first, since close may overwrite errno.
        int err = errno;
        close(fd);
        return err;
    }
    return close(fd);
}
