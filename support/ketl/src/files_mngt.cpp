/*
 * Tests, creates, renames, empties and deletes files and folders by name. A null or empty name is
 * rejected, the rest work on an absolute heap path that is released on return, and the outcome of
 * the system call becomes the return value. Emptying and deleting a folder call each other:
 * deletion first empties the folder, and emptying deletes the sub-folders it meets, so a tree goes
 * from its leaves upwards.
 */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files_path.h"
#include "ketl/ketl_files.h"
#include "ketl_log.h"
#include "ozl/sup_dirs.h"

namespace
{
bool usable(const char *name)
{
    return name != NULL && name[0] != 0;
}

// 1 when the path exists with that file type (lstat: a link is never taken for its target).
uint8_t has_type(const char *path, mode_t type)
{
    struct stat st;
    // The mode also holds permission bits, so S_IFMT masks them out before the comparison. When
    // lstat fails the answer is 0, whatever the cause.
    return lstat(path, &st) == 0 && (st.st_mode & S_IFMT) == type ? 1 : 0;
}

// The caller frees *path_out on every result, so it must start as NULL: an early failure does not
// set it. *exists is written only on success.
uint32_t exists_as(const char *name, mode_t type, uint8_t *exists, char **path_out)
{
    if (!usable(name) || exists == NULL)
        return KETL_RETURN_FAILED;
    *path_out = ketl::absolute_path(name);
    if (*path_out == NULL)
        return KETL_RETURN_NO_MEMORY;
    *exists = has_type(*path_out, type);
    return KETL_RETURN_OK;
}
} // namespace

extern "C" {

uint32_t KETL_FileExistFile(const char *name, uint8_t *exists)
{
    char *path = NULL;
    uint32_t ret = exists_as(name, S_IFREG, exists, &path);
    free(path);
    return ret;
}

uint32_t KETL_FileExistFolder(const char *name, uint8_t *exists)
{
    char *path = NULL;
    uint32_t ret = exists_as(name, S_IFDIR, exists, &path);
    // Holds the path until the function returns, because the messages below print it.
    ketl::HeapPath hold(path);
    if (ret == KETL_RETURN_NO_MEMORY)
        KETL_LOG(SUP_LOG_ERR, "Folder /%s doesn't Exist - HEAP FULL", name);
    else if (ret == KETL_RETURN_OK && *exists)
        KETL_LOG(SUP_LOG_INFO, "Folder %s Exist", path);
    else if (ret == KETL_RETURN_OK)
        KETL_LOG(SUP_LOG_INFO, "Folder %s doesn't Exist", path);
    return ret;
}

uint32_t KETL_FileDeleteFile(const char *name)
{
    if (!usable(name))
        return KETL_RETURN_FAILED;
    ketl::HeapPath path(ketl::absolute_path(name));
    if (path.path == NULL) {
        KETL_LOG(SUP_LOG_ERR, "CAN'T delete File %s - HEAP FULL", name);
        return KETL_RETURN_NO_MEMORY;
    }
    if (unlink(path.path) != 0) {
        KETL_LOG(SUP_LOG_ERR, "CAN'T delete File %s", path.path);
        return KETL_RETURN_FAILED;
    }
    KETL_LOG(SUP_LOG_INFO, "File %s deleted", path.path);
    return KETL_RETURN_OK;
}

// Returns the open descriptor, which the caller has to close; 0 stands for an unusable name or no
// memory, and 0xFFFF for a failed open. Without O_TRUNC an existing file keeps its content.
uint16_t KETL_FileCreateFile(const char *name)
{
    if (!usable(name))
        return 0;
    ketl::HeapPath path(ketl::absolute_path(name));
    if (path.path == NULL)
        return 0;
    int fd = open(path.path, O_WRONLY | O_CREAT | O_CLOEXEC, ketl::kFileMode);
    if (fd < 0) {
        KETL_LOG(SUP_LOG_ERR, "CAN'T create File %s (%s)!!!", path.path, strerror(errno));
        return 0xFFFF;
    }
    KETL_LOG(SUP_LOG_INFO, "File %s created", path.path);
    return (uint16_t)fd;
}

uint32_t KETL_FileCreateFolder(const char *name)
{
    if (!usable(name))
        return KETL_RETURN_FAILED;
    ketl::HeapPath path(ketl::absolute_path(name));
    if (path.path == NULL) {
        KETL_LOG(SUP_LOG_ERR, "CAN'T create Folder %s - HEAP FULL", name);
        return KETL_RETURN_NO_MEMORY;
    }
    if (mkdir(path.path, ketl::kFolderMode) != 0) {
        KETL_LOG(SUP_LOG_ERR, "CAN'T create Folder %s (%s)!!!", path.path, strerror(errno));
        return KETL_RETURN_FAILED;
    }
    KETL_LOG(SUP_LOG_INFO, "Folder %s created", path.path);
    return KETL_RETURN_OK;
}

uint32_t KETL_FileRename(const char *old_name, const char *new_name)
{
    if (!usable(old_name) || !usable(new_name))
        return KETL_RETURN_FAILED;
    ketl::HeapPath from(ketl::absolute_path(old_name));
    ketl::HeapPath to(ketl::absolute_path(new_name));
    if (from.path == NULL || to.path == NULL) {
        KETL_LOG(SUP_LOG_ERR, "Renaming failed !! -STACK FULL");
        return KETL_RETURN_NO_MEMORY;
    }
    // has_type looks at a link itself, so a symbolic link is refused before rename is tried, as is
    // a missing path or a device.
    if (!has_type(from.path, S_IFREG) && !has_type(from.path, S_IFDIR))
        return KETL_RETURN_FAILED;
    if (rename(from.path, to.path) != 0) {
        KETL_LOG(SUP_LOG_ERR, "Renaming %s to %s failed (%s)!!", from.path, to.path,
                 strerror(errno));
        return KETL_RETURN_FAILED;
    }
    KETL_LOG(SUP_LOG_INFO, "Renaming %s to %s succeed!!", from.path, to.path);
    return KETL_RETURN_OK;
}

// The folder itself stays. One that cannot be opened gives KETL_RETURN_OK; otherwise the first
// entry that cannot be removed ends the loop and its code is returned.
uint32_t KETL_FileEmptyFolder(const char *name)
{
    if (!usable(name))
        return KETL_RETURN_FAILED;
    ketl::HeapPath path(ketl::absolute_path(name));
    if (path.path == NULL)
        return KETL_RETURN_NO_MEMORY;
    DIR *dir = opendir(path.path);
    if (dir == NULL) {
        KETL_LOG(SUP_LOG_ERR, "Folder %s doesn't exist", path.path);
        return KETL_RETURN_OK;
    }
    KETL_LOG(SUP_LOG_INFO, "Emptying folder %s", path.path);
    uint32_t ret = KETL_RETURN_OK;
    while (struct dirent *entry = readdir(dir)) {
        // This filter comes before the type test, so it applies to files as well as folders.
        if (!sup_is_subdirectory(entry->d_name))
            continue;
        // The joined path already begins with "/", so the delete functions below add no second
        // one.
        ketl::HeapPath child(ketl::join_path(path.path, entry->d_name));
        if (child.path == NULL)
            ret = KETL_RETURN_NO_MEMORY;
        else if (has_type(child.path, S_IFDIR))
            ret = KETL_FileDeleteFolder(child.path);
        else
            ret = KETL_FileDeleteFile(child.path);
        // Leaving by break instead of return lets closedir run after a failure too.
        if (ret != KETL_RETURN_OK)
            break;
    }
    KETL_LOG(SUP_LOG_INFO, "Closing folder %s", path.path);
    closedir(dir);
    return ret;
}

uint32_t KETL_FileDeleteFolder(const char *name)
{
    if (!usable(name))
        return KETL_RETURN_FAILED;
    ketl::HeapPath path(ketl::absolute_path(name));
    if (path.path == NULL) {
        KETL_LOG(SUP_LOG_ERR, "Deleting folder %s not succeed - HEAP FULL", name);
        return KETL_RETURN_NO_MEMORY;
    }
    KETL_LOG(SUP_LOG_INFO, "Deleting folder %s", path.path);
    // rmdir removes only an empty folder, so the content has to go first; an error there leaves
    // the folder in place.
    uint32_t ret = KETL_FileEmptyFolder(path.path);
    if (ret != KETL_RETURN_OK)
        return ret;
    if (rmdir(path.path) != 0 && errno != EEXIST) {
        KETL_LOG(SUP_LOG_ERR, "Deleting folder %s failed", path.path);
        return KETL_RETURN_FAILED;
    }
    KETL_LOG(SUP_LOG_INFO, "Deleting folder %s succeed", path.path);
    return KETL_RETURN_OK;
}

} // extern "C"
