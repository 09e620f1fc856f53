/*
 * Tests, creates, deletes, copies and renames files and folders, and forces file changes to
 * storage. A rename works in stages: plain rename, rename after removing the destination, then a
 * copy through a temporary file that takes the destination's place when complete. File deletes and
 * renames also sync the folders concerned, which the copy on its own does not. Results differ by
 * function: tests and the copy give 1 for success, while delete, rename and folder creation give
 * 0.
 */
#include "azurn_assert.h"
#include "azurn_fs.h"
#include "azurn_log.h"
#include "blm_fmgt.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace
{

constexpr size_t kCopyBlock = 100;

// Flushes the folder that holds path, so that a delete or rename survives a power cut.
void sync_dir(const char *path)
{
    char folder[AZURN_MAX_PATH_SIZE];
    snprintf(folder, sizeof folder, "%s", path);
    // /a/b.txt gives /a; a path with no slash, or only a leading one, gives an empty folder name.
    // Failures from here on are only logged and do not change the caller's result.
    char *slash = strrchr(folder, '/');
    if (slash != nullptr)
        *slash = '\0';
    else
        folder[0] = '\0';
    const int fd = azurn_fs_open(folder, O_RDONLY, 0);
    if (fd < 0) {
        OZL_LOG(BT_FMGT, 4, "SyncDir: Failed opening '%s' Error:(%d)%s", folder, errno,
                strerror(errno));
        return;
    }
    if (fsync(fd) != 0)
        OZL_LOG(BT_FMGT, 1, "SyncDir: Failed fsync on '%s' Error:(%d)%s", folder, errno,
                strerror(errno));
    else
        OZL_LOG(BT_FMGT, 4, "SyncDir: Syncing Directory Done (%s)", folder);
    close(fd);
}

// A path of slashes only would name the root of the board.
bool refused(const char *path)
{
    if (path == nullptr)
        return true;
    // Null, an empty string, / and /// are refused, while /a passes, since something is left after
    // the slashes.
    while (*path == '/')
        ++path;
    return *path == '\0';
}

bool copy_stream(FILE *from, FILE *to)
{
    char block[kCopyBlock];
    size_t n;
    while ((n = fread(block, 1, sizeof block, from)) > 0)
        if (fwrite(block, 1, n, to) != n)
            return false;
    // fread gives 0 both at the end and on an error, so ferror decides. The flush is tested here
    // because BLM_FMGT_SyncCloseFile only logs a failing one.
    return ferror(from) == 0 && fflush(to) == 0;
}

// Puts the finished temporary file in place of destination; false with it removed.
bool replace_with(const char *temporary, const char *destination)
{
    if (azurn_fs_rename(temporary, destination) == 0)
        return true;
    // For file systems whose rename does not replace an existing file. It comes second because no
    // destination exists between the unlink and the next rename.
    if (azurn_fs_unlink(destination) != 0) {
        azurn_fs_unlink(temporary);
        OZL_LOG(BT_FMGT, 1, "CopyFile: Final rename Failed and deleting dst failed.");
        return false;
    }
    if (azurn_fs_rename(temporary, destination) != 0) {
        azurn_fs_unlink(temporary);
        OZL_LOG(BT_FMGT, 1, "CopyFile: Final Rename Failed (Even after dst unlink).");
        return false;
    }
    return true;
}

int create_folder_if_missing(const char *path)
{
    return BLM_FMGT_FolderExist(path) ? 0 : BLM_FMGT_CreateFolder(path);
}

void create_users(uint32_t storage, int32_t count)
{
    char path[AZURN_MAX_PATH_SIZE];
    // An empty name gives the storage folder itself, which is made before the numbered ones. A
    // count of 3 then gives 0, 1 and 2; folders already there are kept.
    if (AZURN_CHECK(BLM_FMGT_makeAzurnPath(path, sizeof path, storage, "%s", "") != nullptr,
                    "strlen(path)<AZURN_MAX_PATH_SIZE-1"))
        create_folder_if_missing(path);
    for (int32_t n = 0; n < count; ++n)
        if (AZURN_CHECK(BLM_FMGT_makeAzurnPath(path, sizeof path, storage, "%d", n) != nullptr,
                        "strlen(path)<AZURN_MAX_PATH_SIZE-1"))
            create_folder_if_missing(path);
}

// The existence test lets a user be deleted for several storage types that share one folder.
void delete_user(uint32_t storage, int32_t user)
{
    char path[AZURN_MAX_PATH_SIZE];
    if (AZURN_CHECK(BLM_FMGT_makeAzurnPath(path, sizeof path, storage, "%d", user) != nullptr,
                    "strlen(path) < AZURN_MAX_PATH_SIZE - 1") &&
        BLM_FMGT_FolderExist(path))
        BLM_FMGT_DeleteFolder(path);
}

} // namespace

extern "C" {

int BLM_FMGT_FileExist(const char *path)
{
    struct stat st;
    return path != nullptr && azurn_fs_stat(path, &st) == 0 && S_ISREG(st.st_mode) ? 1 : 0;
}

int BLM_FMGT_FolderExist(const char *path)
{
    struct stat st;
    return path != nullptr && azurn_fs_stat(path, &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
}

// A folder that cannot be opened counts as not empty.
int BLM_FMGT_FolderEmpty(const char *path)
{
    DIR *dir = azurn_fs_opendir(path);
    if (dir == nullptr)
        return 0;
    int empty = 1;
    while (const dirent *entry = readdir(dir))
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) {
            empty = 0;
            break;
        }
    closedir(dir);
    return empty;
}

// Returns the open descriptor, which the caller must close, not a status. Without O_TRUNC an
// existing file keeps its content.
int BLM_FMGT_CreateFile(const char *path)
{
    return azurn_fs_open(path, O_WRONLY | O_CREAT, 0600);
}

int BLM_FMGT_DeleteFile(const char *path)
{
    if (!AZURN_CHECK(path != nullptr, "path != NULL"))
        return 1;
    if (azurn_fs_unlink(path) != 0) {
        OZL_LOG(BT_FMGT, 1, "DeleteFile: Deleting file %s failed", path);
        return -1;
    }
    OZL_LOG(BT_FMGT, 4, "DeleteFile: File %s deleted", path);
    sync_dir(path);
    return 0;
}

int BLM_FMGT_CreateFolder(const char *path)
{
    if (refused(path)) {
        OZL_LOG(BT_FMGT, 0, "CreateFolder: TRYING TO CREATE '%s', OPERATION ABORTED",
                path != nullptr ? path : "(null)");
        AZURN_CHECK(false, "FALSE");
        return -1;
    }
    if (azurn_fs_mkdir(path, 0755) != 0) {
        // Saved at once, because the log call may change errno.
        const int error = errno;
        OZL_LOG(BT_FMGT, 1, "CreateFolder: Creating Folder %s failed (%s)", path, strerror(error));
        return error;
    }
    return 0;
}

int BLM_FMGT_DeleteFolder(const char *path)
{
    if (refused(path)) {
        OZL_LOG(BT_FMGT, 0, "DeleteFolder: TRYING TO DELETE '%s', OPERATION ABORTED",
                path != nullptr ? path : "(null)");
        AZURN_CHECK(false, "FALSE");
        return -1;
    }
    const int error = azurn_fs_rmdir(path);
    if (error != 0)
        OZL_LOG(BT_FMGT, 1, "DeleteFolder: Deleting folder %s failed (%s)", path, strerror(error));
    return error;
}

// Gives 1 when an empty folder stands at path. A filled folder is deleted and made again, a
// missing one is made, an empty one stays; if the delete fails and the old folder remains, the
// result is 0.
int BLM_FMGT_CreateEmptyFolderIfNotExists(const char *path)
{
    int result = 1;
    if (BLM_FMGT_FolderExist(path) && !BLM_FMGT_FolderEmpty(path) &&
        BLM_FMGT_DeleteFolder(path) != 0) {
        OZL_LOG(BT_FMGT, 1, "CreateEmptyFolder: Error Deleting (%s)", path);
        result = 0;
    }
    if (!BLM_FMGT_FolderExist(path) && BLM_FMGT_CreateFolder(path) != 0) {
        OZL_LOG(BT_FMGT, 1, "CreateEmptyFolder: Error Creating (%s)", path);
        return 0;
    }
    return result;
}

int BLM_FMGT_SyncCloseFile(FILE *stream)
{
    if (stream == nullptr) {
        OZL_LOG(BT_FMGT, 1, "SyncCloseFile: Invalid File Pointer (File:%p)",
                static_cast<void *>(stream));
        return -1;
    }
    const int fd = fileno(stream);
    const int flags = fcntl(fd, F_GETFL);
    // EOPNOTSUPP only says that the open mode cannot be asked for; the stream is then treated as
    // writable. After other errors it is closed without a sync.
    if (flags < 0 && errno != EOPNOTSUPP) {
        OZL_LOG(BT_FMGT, 1, "SyncCloseFile: fcntl failed (File:%p Error:%s)",
                static_cast<void *>(stream), strerror(errno));
        return fclose(stream);
    }
    if (flags >= 0 && (flags & O_ACCMODE) == O_RDONLY)
        return fclose(stream);
    // fflush must come before fsync, which cannot see bytes still held by stdio. Failures are
    // logged, but the return value is fclose's alone.
    if (fflush(stream) != 0)
        OZL_LOG(BT_FMGT, 1, "SyncCloseFile: fflush failed (File:%p Error:%s)",
                static_cast<void *>(stream), strerror(errno));
    if (fsync(fd) != 0)
        OZL_LOG(BT_FMGT, 1, "SyncCloseFile: fsync failed (File:%p Error:%s)",
                static_cast<void *>(stream), strerror(errno));
    return fclose(stream);
}

// Writes destination.tmp first and swaps it in only when whole. The suffix must fit in 256 bytes,
// so a destination of 251 characters works and one of 252 gives 0. In the same folder, the
// temporary can be renamed without crossing file systems.
int BLM_FMGT_CopyFile(const char *source, const char *destination)
{
    auto *temporary = static_cast<char *>(malloc(AZURN_MAX_PATH_SIZE));
    if (temporary == nullptr)
        return 0;
    // A cut name could be the destination itself.
    if (snprintf(temporary, AZURN_MAX_PATH_SIZE, "%s.tmp", destination) >= AZURN_MAX_PATH_SIZE) {
        free(temporary);
        return 0;
    }
    FILE *from = azurn_fs_fopen(source, "rb");
    if (from == nullptr) {
        OZL_LOG(BT_FMGT, 1, "CopyFile: Error Opening file %s for copy", source);
        free(temporary);
        return 0;
    }
    FILE *to = azurn_fs_fopen(temporary, "wb");
    if (to == nullptr) {
        OZL_LOG(BT_FMGT, 1, "CopyFile: Error Creating file %s for copy", temporary);
        fclose(from);
        free(temporary);
        return 0;
    }
    // A short write or close (a full disk) must not pass for a copy.
    bool ok = copy_stream(from, to);
    ok = BLM_FMGT_SyncCloseFile(to) == 0 && ok;
    if (!ok) {
        OZL_LOG(BT_FMGT, 1, "CopyFile: Error Writing file %s for copy", temporary);
        azurn_fs_unlink(temporary);
    } else if ((ok = replace_with(temporary, destination))) {
        OZL_LOG(BT_FMGT, 4, "CopyFile: Copying file %s to %s successful", source, destination);
    }
    fclose(from);
    free(temporary);
    return ok ? 1 : 0;
}

int BLM_FMGT_RenameFile(const char *source, const char *destination)
{
    const size_t source_size = strlen(source) + 4;
    const size_t destination_size = strlen(destination) + 4;
    auto *from = static_cast<char *>(malloc(source_size));
    auto *to = static_cast<char *>(malloc(destination_size));
    if (from == nullptr || to == nullptr) {
        OZL_LOG(BT_FMGT, 1, "Rename: Renaming failed (MALLOC FAILED)");
        free(from);
        free(to);
        return -1;
    }
    snprintf(from, source_size, "%s", source);
    snprintf(to, destination_size, "%s", destination);
    int result = -1;
    // Checked first, because the second stage removes the destination; a missing source must not
    // cost it. A folder as source is refused as well.
    if (!BLM_FMGT_FileExist(from)) {
        OZL_LOG(BT_FMGT, 1, "Rename: No file of that name (%s)", from);
    } else if (azurn_fs_rename(from, to) == 0) {
        OZL_LOG(BT_FMGT, 4, "Rename: Renaming %s to %s successful", from, to);
        result = 0;
    } else if (azurn_fs_unlink(to) == 0 && azurn_fs_rename(from, to) == 0) {
        OZL_LOG(BT_FMGT, 4, "Rename: Renaming %s to %s successful (After dst removal)", from, to);
        result = 0;
    } else {
        OZL_LOG(BT_FMGT, 1, "Rename: Renaming %s to %s failed (%s)", from, to, strerror(errno));
        // Last stage: a copy also works between two file systems, which rename cannot span.
        if (BLM_FMGT_CopyFile(from, to) != 1) {
            OZL_LOG(BT_FMGT, 1, "Rename: Using Copy failed (%s > %s)", from, to);
        } else {
            // The source goes only after the copy is in place.
            azurn_fs_unlink(from);
            OZL_LOG(BT_FMGT, 3, "Rename: Using Copy Successful (%s > %s)", from, to);
            result = 0;
        }
    }
    // Runs after failures too. The destination's folder comes first, so the new name is synced
    // before the removal of the old.
    sync_dir(to);
    sync_dir(from);
    free(from);
    free(to);
    return result;
}

// The result tells only whether the read-only storage folder exists; failures to create user
// folders do not show in it.
int BLM_FMGT_CreateUsersFolders(int32_t count)
{
    create_users(BLM_FMGT_TYPE_RAMFS, count);
    create_users(BLM_FMGT_TYPE_RWFS, count);
    char path[AZURN_MAX_PATH_SIZE];
    if (BLM_FMGT_makeAzurnPath(path, sizeof path, BLM_FMGT_TYPE_ROFS, "%s", "") != nullptr &&
        BLM_FMGT_FolderExist(path))
        return 1;
    OZL_LOG(BT_FMGT, 4, "FMGT: No AzurnRootFS folder in Read Only FS.(%s)", path);
    return 0;
}

// Removes folders 0 to count - 1 and leaves the storage folder itself.
void BLM_FMGT_DeleteUsersFolders(int32_t count)
{
    for (int32_t n = 0; n < count; ++n)
        delete_user(BLM_FMGT_TYPE_RAMFS, n);
    for (int32_t n = 0; n < count; ++n)
        delete_user(BLM_FMGT_TYPE_RWFS, n);
}

void BLM_FMGT_DeleteUserFolders(int32_t user)
{
    delete_user(BLM_FMGT_TYPE_RAMFS, user);
    delete_user(BLM_FMGT_TYPE_RWFS, user);
}
}
