/*
 * Manages the tree under <root>/debug, where "current" collects the running boot's logs, and
 * switches the qlogcatd service on and off. debug_tree_create builds the tree,
 * debug_current_is_empty tells whether the log folders hold anything, and debug_rotate moves
 * "current" into a numbered folder. The number comes from scanning both the rotated folders and
 * the archives of the same boot count, so a name used by either is not taken again. Directory
 * descriptors are passed between the helpers, and the function that opened one closes it.
 */
#include "debug_logs.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "context.h"
#include "flyer/process.h"
#include "flyer/service.h"
#include "kutils/sys_prop.h"
#include "ozl/ozl_board.h"

namespace
{

// The folders that decide emptiness. The gprop and manifest.xml files lie directly in "current",
// so they do not count as logs.
constexpr const char *const log_folders[] = {"blackbox", "logs", "crashdump"};

// Index named by entry for boot: "<boot>" is 0, "<boot>_<digits><suffix>" the digits; -1
// for any other name.
int name_index(const char *name, const std::string &boot, const char *suffix)
{
    if (strncmp(name, boot.c_str(), boot.size()) != 0)
        return -1;
    const char *rest = name + boot.size();
    const size_t suffix_length = strlen(suffix);
    if (strcmp(rest, suffix) == 0)
        return 0;
    // Rejects longer boot numbers that share the prefix: for boot 12, "123_1" leaves "3_1" here,
    // while "12_3" goes on to its digits.
    if (*rest++ != '_')
        return -1;
    const char *digits = rest;
    while (*rest >= '0' && *rest <= '9')
        rest++;
    // At least one digit is needed and nothing but the suffix may follow. With suffix ".tar.lzo",
    // "12_3.tar.lzo" gives 3 but "12_3" and "12_.tar.lzo" give -1.
    if (rest == digits || strlen(rest) != suffix_length || strcmp(rest, suffix) != 0)
        return -1;
    return atoi(digits);
}

// Highest index in the folder dirfd; -1 on error.
int max_index(int dirfd, const std::string &boot, const char *suffix)
{
    // closedir() also closes the descriptor handed to fdopendir(), so a duplicate is used and the
    // caller's dirfd stays open.
    int fd = dup(dirfd);
    if (fd < 0) {
        MLOG(LOG_ERR, "dup() failed: %s", strerror(errno));
        return -1;
    }
    DIR *dir = fdopendir(fd);
    if (dir == nullptr) {
        MLOG(LOG_ERR, "opendir() failed: %s", strerror(errno));
        close(fd);
        return -1;
    }
    // A duplicate shares its read position with the original, so the scan has to be set back to
    // the start.
    rewinddir(dir);
    // With no matching entry the result is 0, which makes 1 the first index debug_rotate hands
    // out.
    int best = 0;
    // readdir() returns null at the end and on error alike; only errno tells them apart, so it is
    // cleared first and saved before closedir() can change it.
    errno = 0;
    while (const dirent *entry = readdir(dir)) {
        int index = name_index(entry->d_name, boot, suffix);
        if (index > best)
            best = index;
    }
    int err = errno;
    closedir(dir);
    if (err != 0) {
        MLOG(LOG_ERR, "readdir_r() failed: %s", strerror(err));
        return -1;
    }
    return best;
}

// True means the search can stop, with *result 0 for an entry found or -1 for an error. False
// means the folder is missing or empty, and *result is then no verdict.
bool folder_has_entry(int dirfd, const char *name, int *result)
{
    int fd = openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return false;
        MLOG(LOG_ERR, "Failed to open %s: %s", name, strerror(errno));
        *result = -1;
        return true;
    }
    DIR *dir = fdopendir(fd);
    if (dir == nullptr) {
        MLOG(LOG_ERR, "fdopendir() failed: %s", strerror(errno));
        close(fd);
        *result = -1;
        return true;
    }
    bool found = false;
    errno = 0;
    while (const dirent *entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) {
            found = true;
            break;
        }
    }
    // A read error matters only when no entry turned up before it; found is then forced to true so
    // that the caller stops with -1.
    if (!found && errno != 0) {
        MLOG(LOG_ERR, "readdir() failed: %s", strerror(errno));
        *result = -1;
        found = true;
    } else {
        *result = 0;
    }
    closedir(dir);
    return found;
}

void wait_for(const char *service, const char *state, const char *warning)
{
    const std::string name = std::string("init.svc.") + service;
    // A null warning makes the timeout silent. Either way the caller carries on.
    if (sys_prop_wait_value(name.c_str(), state, mireld_durations.qlogcatd_ms) != 0 &&
        warning != nullptr)
        MLOG(LOG_WARN, "%s", warning);
}

} // namespace

void debug_tree_create(const char *root)
{
    // Parents come before their children because mkdir() creates one level only. Folders that
    // already exist are accepted, so the call can be repeated.
    for (const char *sub : {"debug", "debug/archives", "debug/current", "debug/current/blackbox",
                            "debug/current/logs", "debug/current/crashdump"}) {
        const std::string path = std::string(root) + "/" + sub;
        if (mkdir(ozl::board_path(path).c_str(), 0755) != 0 && errno != EEXIST)
            MLOG(LOG_WARN, "mkdir(%s): %s\n", path.c_str(), strerror(errno));
    }
    drone_system("gprop > %s/debug/current/gprop", root);
    drone_system("cp /etc/manifest.xml %s/debug/current/", root);
}

int debug_current_is_empty(const char *root)
{
    const std::string path = std::string(root) + "/debug/current";
    // "/debug/current" adds 14 characters, so root may have at most 241.
    if (path.size() >= 256) {
        MLOG(LOG_ERR, "Failed to build path to the debug directory");
        return -1;
    }
    int current = open(ozl::board_path(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (current < 0) {
        if (errno == ENOENT)
            return 0;
        MLOG(LOG_ERR, "Failed to open %s: %s", path.c_str(), strerror(errno));
        return -1;
    }
    int result = 1;
    for (const char *name : log_folders) {
        if (folder_has_entry(current, name, &result))
            break;
        // An empty folder has set result to 0, so the "nothing logged" verdict is restored before
        // the next folder, or for the return.
        result = 1;
    }
    close(current);
    return result;
}

int debug_rotate(const char *root)
{
    char value[SYS_PROP_VALUE_MAX];
    sys_prop_get("persist.bootcount", value, "0");
    // A missing property or text without a leading number gives boot 0; only negative values are
    // refused.
    int boot = atoi(value);
    if (boot < 0) {
        MLOG(LOG_ERR, "Invalid bootcount value: %i", boot);
        return -1;
    }
    const std::string debug = std::string(root) + "/debug";
    if (debug.size() >= 256) {
        MLOG(LOG_ERR, "Failed to build path to the debug directory");
        return -1;
    }
    int dirfd = open(ozl::board_path(debug).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirfd < 0) {
        MLOG(LOG_INFO, "Failed to open debug directory %s: %s", debug.c_str(), strerror(errno));
        return -1;
    }
    const std::string prefix = std::to_string(boot);
    int folders = max_index(dirfd, prefix, "");
    if (folders < 0)
        MLOG(LOG_ERR, "Failed to get log directory max index.");
    else
        MLOG(LOG_DEBUG, "Max logdir index for bootcount %i: %i", boot, folders);
    // Stays -1 when the archives folder cannot be opened, which stops the rotation below.
    int archives = -1;
    int archive_fd = openat(dirfd, "archives", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (archive_fd < 0) {
        MLOG(LOG_ERR, "Failed to open directory %s: %s", "archives", strerror(errno));
    } else {
        archives = max_index(archive_fd, prefix, ".tar.lzo");
        close(archive_fd);
        if (archives < 0)
            MLOG(LOG_ERR, "Failed to get archive max index.");
        else
            MLOG(LOG_DEBUG, "Max archive index for bootcount %i: %i", boot, archives);
    }
    // Both maxima must be known, otherwise the new index could collide with an existing folder or
    // archive.
    if (folders < 0 || archives < 0) {
        MLOG(LOG_ERR, "Failed to get the maximum index for bootcount %i.", boot);
        close(dirfd);
        return -1;
    }
    char name[64];
    // One above the larger maximum: for boot 12 with folders up to 12_2 and archives up to 12_4,
    // the name is "12_5".
    int length =
        snprintf(name, sizeof name, "%i_%i", boot, (folders > archives ? folders : archives) + 1);
    int result = -1;
    // The name appears twice, since "current" moves inside the new folder: the logs end up in
    // "12_5/12_5".
    const std::string target = std::string(name) + "/" + name;
    if (length < 0 || length >= static_cast<int>(sizeof name)) {
        MLOG(LOG_ERR, "New name is too long (%i/%i).", length, static_cast<int>(sizeof name));
    } else if (mkdirat(dirfd, name, 0700) != 0) {
        MLOG(LOG_ERR, "Failed to create %s: %s", name, strerror(errno));
    } else if (renameat(dirfd, "current", dirfd, target.c_str()) != 0) {
        MLOG(LOG_ERR, "Failed to rename %s -> %s: %s", "current", target.c_str(), strerror(errno));
    } else if (mkdirat(dirfd, "current", 0700) != 0) {
        MLOG(LOG_ERR, "Failed to create %s: %s", "current", strerror(errno));
    } else {
        // The new "current" is bare; its log folders come from debug_tree_create.
        result = 0;
    }
    close(dirfd);
    return result;
}

void persistent_logging_enable(void)
{
    // In another state than stopped, the service is left as it is.
    if (drone_service_is_stopped("qlogcatd")) {
        drone_service_start("qlogcatd");
        wait_for("qlogcatd", "running", "Starting qlogcatd timed out.");
    }
    MLOG(LOG_NOTICE, "Enabled persistent logging.");
}

void persistent_logging_disable(void)
{
    char value[SYS_PROP_VALUE_MAX];
    // An unset property reads as "stopped", so there is nothing to signal.
    sys_prop_get("init.svc.qlogcatd", value, "stopped");
    if (strcmp(value, "running") == 0) {
        // 15 is SIGTERM; the kill below follows only if the service has not stopped in time.
        drone_service_signal("qlogcatd", 15);
        const std::string name = "init.svc.qlogcatd";
        if (sys_prop_wait_value(name.c_str(), "stopped", mireld_durations.qlogcatd_ms) != 0) {
            MLOG(LOG_WARN, "Stopping qlogcatd timed out, killing it with extreme hatred.");
            drone_service_kill("qlogcatd");
        }
    }
    MLOG(LOG_NOTICE, "Disabled persistent logging.");
}
