// Walking folders: scans, and the deletion of a whole tree without recursion.
#include <dirent.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "files_path.h"
#include "ketl/ketl_files.h"
#include "ketl_log.h"
#include "ozl/sup_dirs.h"

namespace
{
// Longest entry path a scan builds, terminator included.
constexpr size_t kScanPathSize = 261;

// Logs the entries of one folder and, when recursive, calls itself on its sub-folders with depth
// one higher. depth only feeds the log. The directory stream of a level stays open until its
// sub-folders are done.
uint32_t scan(const char *folder, bool recursive, uint32_t depth)
{
    if (folder == NULL || folder[0] == 0)
        return KETL_RETURN_FAILED;
    ketl::HeapPath path(ketl::absolute_path(folder));
    if (path.path == NULL)
        return KETL_RETURN_NO_MEMORY;
    DIR *dir = opendir(path.path);
    if (dir == NULL) {
        KETL_LOG(SUP_LOG_ERR, "Item %s doesn't exist", path.path);
        return KETL_RETURN_FAILED;
    }
    bool at_root = strcmp(path.path, "/") == 0;
    uint32_t ret = KETL_RETURN_OK;
    while (struct dirent *entry = readdir(dir)) {
        if (!sup_is_subdirectory(entry->d_name))
            continue;
        char item[kScanPathSize];
        int n = snprintf(item, sizeof item, "%s%s%s", path.path, at_root ? "" : "/", entry->d_name);
        // snprintf returns the length it needed, so 261 or more means the path was cut; the scan
        // then fails rather than look up a truncated name.
        if (n < 0 || (size_t)n >= sizeof item) {
            ret = KETL_RETURN_FAILED;
            break;
        }
        struct stat st;
        // An entry whose lstat fails is passed over and the scan goes on. Links are not followed,
        // so the recursion does not enter a linked folder.
        if (lstat(item, &st) != 0)
            continue;
        KETL_LOG(SUP_LOG_DEBUG, "Item %s (depth %u)", item, (unsigned)depth);
        if (recursive && S_ISDIR(st.st_mode)) {
            ret = scan(item, true, depth + 1);
            if (ret != KETL_RETURN_OK)
                break;
        }
    }
    // An earlier error takes precedence over a failed close.
    if (closedir(dir) != 0 && ret == KETL_RETURN_OK)
        ret = KETL_RETURN_FOLDER_CLOSE_FAILED;
    return ret;
}

// Outcome of one first_entry call, from which KETL_FileDeleteTree decides whether to go deeper,
// look again in the same folder, climb or stop.
enum class Step { Descended, DeletedFile, Empty, Failed };

// Looks at the first entry of the folder that path names (ending in "/"): descends into a
// sub-folder (path extended) or deletes a file.
Step first_entry(char *path, size_t size)
{
    DIR *dir = opendir(path);
    if (dir == NULL) {
        KETL_LOG(SUP_LOG_ERR, "Folder %s doesn't exist", path);
        return Step::Failed;
    }
    Step step = Step::Empty;
    size_t length = strlen(path);
    while (struct dirent *entry = readdir(dir)) {
        if (!sup_is_subdirectory(entry->d_name))
            continue;
        // The two extra bytes are the "/" that a sub-folder gets and the terminator.
        if (length + strlen(entry->d_name) + 2 > size) {
            step = Step::Failed;
            break;
        }
        strcpy(path + length, entry->d_name);
        KETL_LOG(SUP_LOG_INFO, "next item name: %s\n", path);
        struct stat st;
        if (lstat(path, &st) != 0) {
            step = Step::Failed;
        } else if (S_ISDIR(st.st_mode)) {
            strcat(path, "/");
            step = Step::Descended;
        } else {
            step = KETL_FileDeleteFile(path) == KETL_RETURN_OK ? Step::DeletedFile : Step::Failed;
            // Cutting the name off makes path the folder again, ready for the next call.
            path[length] = 0;
        }
        break;
    }
    closedir(dir);
    return step;
}

// Cuts "/a/b/" back to "/a/".
void to_parent(char *path)
{
    size_t length = strlen(path);
    // The final slash goes first, otherwise strrchr would find it instead of the one before the
    // last name. The root "/" is left unchanged.
    if (length > 1)
        path[length - 1] = 0;
    char *slash = strrchr(path, '/');
    slash[1] = 0;
}
} // namespace

extern "C" {

uint32_t KETL_ScanFolder(const char *folder)
{
    return scan(folder, false, 0);
}

uint32_t KETL_ScanFolderRecursive(const char *folder, uint32_t depth)
{
    return scan(folder, true, depth);
}

void KETL_FileDeleteTree(const char *root)
{
    if (root == NULL || root[0] == 0)
        return;
    ketl::HeapPath path(ketl::absolute_path(root));
    ketl::HeapPath work(static_cast<char *>(malloc(PATH_MAX)));
    if (path.path == NULL || work.path == NULL) {
        KETL_LOG(SUP_LOG_ERR, "Deleting tree %s failed - HEAP FULL", root);
        return;
    }
    int n = snprintf(work.path, PATH_MAX, "%s%s", path.path,
                     path.path[strlen(path.path) - 1] == '/' ? "" : "/");
    if (n < 0 || n >= PATH_MAX)
        return;
    uint32_t depth = 0;
    // With "/r/" holding only the folder s, the loop descends to "/r/s/" at depth 1, finds it
    // empty, deletes it, climbs to "/r/" at depth 0, finds that empty, deletes it and returns.
    for (;;) {
        Step step = first_entry(work.path, PATH_MAX);
        if (step == Step::Failed)
            break;
        if (step == Step::Descended)
            depth++;
        if (step != Step::Empty)
            continue;
        // The file system root may be emptied but is not itself removed.
        if (strcmp(work.path, "/") != 0 && KETL_FileDeleteFolder(work.path) != KETL_RETURN_OK)
            break;
        if (depth == 0)
            return;
        to_parent(work.path);
        depth--;
    }
    KETL_LOG(SUP_LOG_ERR, "Deleting tree %s stopped at %s", path.path, work.path);
}

} // extern "C"
