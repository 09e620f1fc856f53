#include "update.h"

#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "context.h"
#include "flyer/files.h"
#include "flyer/led.h"
#include "flyer/watch.h"
#include "kfw/kfwcheck.h"
#include "kutils/sys_prop.h"
#include "ozl/ozl_board.h"
#include "remove_tree.h"
#include "volinst/volinst.h"

namespace
{

constexpr uint32_t WATCH_MASK = IN_CLOSE_WRITE | IN_MOVED_TO;
constexpr int TRIGGER_TRIES = 10;
// Every firmware must also reach the board through the user storage, so none is larger than
// its largest image; a larger candidate is refused before its CRC is read, which would hold
// the loop for as long as the file is long.
constexpr int64_t LARGEST_KFW = USER_IMAGE_LARGEST;
constexpr const char *UPDATE_ASIDE = UPDATE_FOLDER ".invalid";
// Names tried for what stands in place of the update folder: the aside name, then with ".1" to
// ".9"; an older one is never replaced.
constexpr int ASIDE_NAMES = 10;
// A copy from the user storage is whole under this name before it takes the fixed one.
constexpr const char *UPDATE_TEMPORARY = UPDATE_FIXED_PATH ".tmp";

int compare(const uint32_t a[3], const uint32_t b[3])
{
    for (int i = 0; i < 3; i++) {
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    }
    return 0;
}

bool inhibited()
{
    char value[SYS_PROP_VALUE_MAX];
    sys_prop_get("inhibit.update", value, "0");
    return value[0] != '0';
}

void read_version(mireld *ctx)
{
    char value[SYS_PROP_VALUE_MAX];
    sys_prop_get("ro.version", value, "0.0.0");
    unsigned v[3];
    if (sscanf(value, "%u.%u.%u", &v[0], &v[1], &v[2]) != 3)
        v[0] = v[1] = v[2] = 0;
    for (int i = 0; i < 3; i++)
        ctx->version[i] = v[i];
}

void count_boot(mireld *ctx)
{
    char value[SYS_PROP_VALUE_MAX];
    sys_prop_get("persist.bootcount", value, "0");
    char *end;
    long count = strtol(value, &end, 10);
    ctx->boot_count = end != value && *end == '\0' ? static_cast<int32_t>(count + 1) : 1;
    snprintf(value, sizeof value, "%d", ctx->boot_count);
    sys_prop_set("persist.bootcount", value);
}

// Deletes a file the daemon refused (a board path); false, said in the log, when it stays.
bool delete_refused(const char *path)
{
    if (unlink(ozl::board_path(path).c_str()) == 0 || errno == ENOENT)
        return true;
    MLOG(LOG_ERR, "cannot delete '%s': %s\n", path, strerror(errno));
    return false;
}

// Only regular files are opened as candidates or as the status file: a FIFO would block the
// loop, a device node would be driven, a link would lead elsewhere. A folder is left alone;
// anything else goes, as an invalid candidate does. True when path (a board path) names a
// regular file or nothing.
bool regular_or_dropped(const char *path)
{
    const std::string host = ozl::board_path(path);
    struct stat st;
    if (lstat(host.c_str(), &st) != 0 || S_ISREG(st.st_mode))
        return true;
    if (S_ISDIR(st.st_mode)) {
        MLOG(LOG_WARN, "'%s' is not a regular file: left alone\n", path);
    } else {
        const bool deleted = delete_refused(path);
        MLOG(LOG_WARN, "'%s' is not a regular file: %s\n", path, deleted ? "deleted" : "kept");
    }
    return false;
}

void report_last_update(mireld *ctx)
{
    char line[64];
    if (!regular_or_dropped(UPDATE_STATUS_FILE) ||
        drone_read_line(UPDATE_STATUS_FILE, line, sizeof line) != 0)
        return;
    if (strcmp(line, UPDATE_TRIGGERED) == 0) {
        int result = 0;
        if (update_check_file(ctx, UPDATE_FIXED_PATH, &result) != 0 || result != 0) {
            MLOG(LOG_WARN, "last update attempt failed\n");
            drone_led_start(ctx->led, "_RR_:200/____:200", 3, 3000);
        } else {
            MLOG(LOG_INFO, "last update was successful\n");
            drone_led_start(ctx->led, "_GG_:200/____:200", 3, 3000);
        }
        MLOG(LOG_INFO, "cleaning %s...", UPDATE_FOLDER);
        if (remove_folder_entries(ozl::board_path(UPDATE_FOLDER).c_str()) != 0) {
            MLOG(LOG_ERR, "cannot clean %s: some of its entries stay\n", UPDATE_FOLDER);
            // Whatever else stays, the installed image must not reach the trigger again.
            delete_refused(UPDATE_FIXED_PATH);
        }
        sync();
    }
    delete_refused(UPDATE_STATUS_FILE);
}

void consider_entry(const char *folder, const char *name, void *userdata)
{
    update_consider(static_cast<mireld *>(userdata), folder, name);
}

void watch_event(const inotify_event *event, void *userdata)
{
    auto *ctx = static_cast<mireld *>(userdata);
    if (event->len == 0)
        return;
    const char *folder = event->wd == ctx->storage_watch ? USER_STORAGE : UPDATE_FOLDER;
    update_consider(ctx, folder, event->name);
}

// The storage file a name designates: inside the user storage after "..", repeated slashes and
// links are resolved, and regular; empty otherwise.
std::string resolve_in_storage(const char *pending)
{
    const std::string storage = ozl::board_path(USER_STORAGE);
    char storage_real[PATH_MAX];
    char file_real[PATH_MAX];
    if (realpath(storage.c_str(), storage_real) == nullptr ||
        realpath(ozl::board_path(pending).c_str(), file_real) == nullptr)
        return {};
    const size_t length = strlen(storage_real);
    if (strncmp(file_real, storage_real, length) != 0 || file_real[length] != '/')
        return {};
    struct stat st;
    if (stat(file_real, &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    return file_real;
}

// 0, or the errno value of the first failure.
int copy_file(const std::string &from, const std::string &to)
{
    int in = open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0)
        return errno;
    int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (out < 0) {
        const int cause = errno;
        close(in);
        return cause;
    }
    char buffer[16384];
    ssize_t n = 0;
    int cause = 0;
    while (cause == 0 && (n = read(in, buffer, sizeof buffer)) > 0) {
        for (ssize_t done = 0; done < n && cause == 0;) {
            ssize_t w = write(out, buffer + done, static_cast<size_t>(n - done));
            if (w <= 0)
                cause = w < 0 ? errno : EIO;
            else
                done += w;
        }
    }
    if (cause == 0 && n < 0)
        cause = errno;
    if (cause == 0 && fsync(out) != 0)
        cause = errno;
    close(in);
    if (close(out) != 0 && cause == 0)
        cause = errno;
    return cause;
}

enum move_result {
    MOVED,
    // The pending name is no regular file inside the user storage.
    MOVE_REFUSED,
    // The copy or the rename failed: the storage file is as it was.
    MOVE_FAILED,
};

// Copies the storage file to the fixed path through a temporary name, no shell; the source is
// removed only once the fixed file is whole in place, so a kill at any moment leaves it in one
// of the two. The errno value of a failed move in *cause.
move_result move_into_place(const char *pending, int *cause)
{
    const std::string source = resolve_in_storage(pending);
    if (source.empty())
        return MOVE_REFUSED;
    const std::string fixed = ozl::board_path(UPDATE_FIXED_PATH);
    const std::string temporary = ozl::board_path(UPDATE_TEMPORARY);
    *cause = copy_file(source, temporary);
    if (*cause == 0 && rename(temporary.c_str(), fixed.c_str()) != 0)
        *cause = errno;
    if (*cause != 0) {
        if (unlink(temporary.c_str()) != 0 && errno != ENOENT)
            MLOG(LOG_ERR, "cannot delete '%s': %s\n", UPDATE_TEMPORARY, strerror(errno));
        return MOVE_FAILED;
    }
    sync();
    // Left behind, the storage file is taken again once installed: the same version.
    if (unlink(source.c_str()) != 0)
        MLOG(LOG_ERR, "cannot delete '%s' once copied into place: %s\n", pending, strerror(errno));
    sync();
    return MOVED;
}

// A copy into place cut short (a kill, a power cut) leaves its temporary, which no scan takes;
// its source is still on the user storage, whose scan finds it again.
void remove_unfinished_copy()
{
    struct stat st;
    if (lstat(ozl::board_path(UPDATE_TEMPORARY).c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        return;
    MLOG(LOG_WARN, "removing the unfinished copy '%s'\n", UPDATE_TEMPORARY);
    delete_refused(UPDATE_TEMPORARY);
}

void trigger_failed()
{
    MLOG(LOG_CRIT, "cannot trigger update\n");
    delete_refused(UPDATE_STATUS_FILE);
    delete_refused(UPDATE_FIXED_PATH);
}

// The first aside name that names nothing; empty when every one is taken.
std::string free_aside_name()
{
    for (int n = 0; n < ASIDE_NAMES; n++) {
        std::string name = UPDATE_ASIDE;
        if (n > 0) {
            name += '.';
            name += std::to_string(n);
        }
        struct stat st;
        if (lstat(ozl::board_path(name).c_str(), &st) != 0 && errno == ENOENT)
            return name;
    }
    return {};
}

// The watch and the uploads need a folder: anything else in its place (a file, a link, even to
// a folder, which lies outside the board's update folder) is moved aside and the folder made.
void make_update_folder()
{
    const std::string host = ozl::board_path(UPDATE_FOLDER);
    struct stat st;
    if (lstat(host.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return;
        const std::string aside = free_aside_name();
        if (aside.empty()) {
            MLOG(LOG_ERR,
                 "'%s' is not a folder and '%s' to '%s.%d' are all taken: it stays, and no "
                 "upload lands until it is removed\n",
                 UPDATE_FOLDER, UPDATE_ASIDE, UPDATE_ASIDE, ASIDE_NAMES - 1);
            return;
        }
        if (rename(host.c_str(), ozl::board_path(aside).c_str()) != 0) {
            MLOG(LOG_ERR,
                 "'%s' is not a folder and cannot be moved to '%s': %s: it stays, and no upload "
                 "lands until it is removed\n",
                 UPDATE_FOLDER, aside.c_str(), strerror(errno));
            return;
        }
        MLOG(LOG_WARN, "'%s' is not a folder: moved to '%s'\n", UPDATE_FOLDER, aside.c_str());
    }
    if (mkdir(host.c_str(), 0755) == 0)
        MLOG(LOG_NOTICE, "created missing %s\n", UPDATE_FOLDER);
    else
        MLOG(LOG_ERR, "mkdir(%s): %s\n", UPDATE_FOLDER, strerror(errno));
}

} // namespace

int update_check_file(mireld *ctx, const char *path, int *result)
{
    const std::string host = ozl::board_path(path);
    if (!regular_or_dropped(path))
        return -1;
    // Never waits and never follows a link: what was swapped in since is refused below.
    int fd = open(host.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        MLOG(LOG_WARN, "cannot open KFW file '%s': %s\n", path, strerror(errno));
        delete_refused(path);
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        regular_or_dropped(path);
        return -1;
    }
    uint32_t version[3];
    int status;
    if (st.st_size > LARGEST_KFW) {
        MLOG(LOG_WARN, "KFW file '%s' of %jd bytes is larger than any firmware (%jd)\n", path,
             static_cast<intmax_t>(st.st_size), static_cast<intmax_t>(LARGEST_KFW));
        status = -EFBIG;
    } else {
        status = libkfwcheck_check(fd, version);
    }
    close(fd);
    if (status != 0) {
        MLOG(LOG_WARN, "invalid KFW file '%s'\n", path);
        delete_refused(path);
        return -1;
    }
    *result = compare(version, ctx->version);
    MLOG(LOG_INFO, "KFW '%s' has version %u.%u.%u %c= %u.%u.%u (current)\n", path, version[0],
         version[1], version[2],
         *result < 0   ? '<'
         : *result > 0 ? '>'
                       : '=',
         ctx->version[0], ctx->version[1], ctx->version[2]);
    return 0;
}

void update_consider(mireld *ctx, const char *folder, const char *name)
{
    if (inhibited() || fnmatch("*.kfw", name, 0) != 0)
        return;
    const std::string path = std::string(folder) + "/" + name;
    int result = 0;
    if (update_check_file(ctx, path.c_str(), &result) != 0)
        return;
    if (result < 0) {
        MLOG(LOG_NOTICE, "ignoring older version update '%s'\n", path.c_str());
        return;
    }
    if (strcmp(folder, UPDATE_FOLDER) == 0) {
        if (strcmp(name, "wheelix_update.kfw") == 0) {
            post_event(ctx, UPDATE_AVAILABLE);
            return;
        }
        MLOG(LOG_INFO, "moving file '%s' to '%s'\n", path.c_str(), UPDATE_FIXED_PATH);
        if (rename(ozl::board_path(path).c_str(), ozl::board_path(UPDATE_FIXED_PATH).c_str()) != 0)
            MLOG(LOG_ERR, "cannot move '%s' to '%s': %s\n", path.c_str(), UPDATE_FIXED_PATH,
                 strerror(errno));
    } else if (ctx->pending_update[0] == '\0' && path.size() < sizeof ctx->pending_update) {
        snprintf(ctx->pending_update, sizeof ctx->pending_update, "%s", path.c_str());
        post_event(ctx, UPDATE_IN_STORAGE);
    }
}

void update_scan(mireld *ctx, const char *folder)
{
    drone_scan_dir(folder, consider_entry, ctx);
}

int update_init(mireld *ctx)
{
    make_update_folder();
    remove_unfinished_copy();
    // Without a descriptor nothing is watched, the user storage neither: the start fails. A
    // folder that cannot be watched only leaves uploads to the next start.
    int fd = inotify_init1(IN_CLOEXEC);
    if (fd < 0) {
        MLOG(LOG_ERR, "inotify_init1: %s\n", strerror(errno));
        return -1;
    }
    if (inotify_add_watch(fd, ozl::board_path(UPDATE_FOLDER).c_str(), WATCH_MASK) < 0)
        MLOG(LOG_ERR, "inotify_add_watch(%s): %s\n", UPDATE_FOLDER, strerror(errno));
    ctx->pollfds[SLOT_UPDATE] = {fd, POLLIN, 0};
    read_version(ctx);
    count_boot(ctx);
    report_last_update(ctx);
    update_scan(ctx, UPDATE_FOLDER);
    return 0;
}

void update_close(mireld *ctx)
{
    drone_inotify_destroy(ctx->pollfds[SLOT_UPDATE].fd);
    ctx->pollfds[SLOT_UPDATE].fd = -1;
    ctx->storage_watch = -1;
}

void update_watch_events(mireld *ctx)
{
    drone_inotify_process_fd(ctx->pollfds[SLOT_UPDATE].fd, watch_event, ctx);
}

int update_watch_storage(mireld *ctx)
{
    const std::string host = ozl::board_path(USER_STORAGE);
    int wd = inotify_add_watch(ctx->pollfds[SLOT_UPDATE].fd, host.c_str(), WATCH_MASK);
    if (wd < 0) {
        MLOG(LOG_ERR, "inotify_add_watch(%s): %s\n", USER_STORAGE, strerror(errno));
        return -1;
    }
    ctx->storage_watch = wd;
    update_scan(ctx, USER_STORAGE);
    return 0;
}

void update_unwatch_storage(mireld *ctx)
{
    if (ctx->storage_watch >= 0)
        inotify_rm_watch(ctx->pollfds[SLOT_UPDATE].fd, ctx->storage_watch);
    ctx->storage_watch = -1;
}

void update_uninhibited(mireld *ctx)
{
    MLOG(LOG_INFO, "Update uninhibited, searching %s for KFW", UPDATE_FOLDER);
    update_scan(ctx, UPDATE_FOLDER);
    MLOG(LOG_INFO, "................... searching %s for KFW", USER_STORAGE);
    update_scan(ctx, USER_STORAGE);
}

void update_move_from_storage(mireld *ctx)
{
    MLOG(LOG_INFO, "moving file '%s' to %s\n", ctx->pending_update, UPDATE_FIXED_PATH);
    uint64_t cookie = drone_led_start(ctx->led, "_O__:1000/__O_:1000", 5, -1);
    int cause = 0;
    const move_result result = move_into_place(ctx->pending_update, &cause);
    drone_led_stop(ctx->led, cookie);
    if (result == MOVE_FAILED) {
        // The daemon's own failure (no room, a read-only folder, an I/O error), not the file's:
        // the user's upload is kept, and found again at the storage's next scan.
        MLOG(LOG_ERR, "cannot move '%s' into place: %s: the file stays\n", ctx->pending_update,
             strerror(cause));
    } else if (result == MOVE_REFUSED) {
        MLOG(LOG_ERR, "cannot move '%s' into place\n", ctx->pending_update);
        const std::string host = ozl::board_path(ctx->pending_update);
        struct stat st;
        // Only the plain file itself: a link is removed, never what it names.
        if (lstat(host.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
            delete_refused(ctx->pending_update);
    }
    ctx->pending_update[0] = '\0';
}

void update_trigger(mireld *ctx)
{
    char line[64];
    regular_or_dropped(UPDATE_STATUS_FILE);
    if (drone_write_line(UPDATE_STATUS_FILE, UPDATE_TRIGGERED) != 0) {
        trigger_failed();
        return;
    }
    sync();
    if (drone_read_line(UPDATE_STATUS_FILE, line, sizeof line) != 0 ||
        strcmp(line, UPDATE_TRIGGERED) != 0) {
        MLOG(LOG_ERR, "cannot read back update status\n");
        trigger_failed();
        return;
    }
    remove_matching(ozl::board_path("/data/update").c_str(), "update.*");
    // The file may have been rewritten since it was accepted: check it once more.
    int result = 0;
    if (update_check_file(ctx, UPDATE_FIXED_PATH, &result) != 0 || result < 0) {
        trigger_failed();
        return;
    }
    uint64_t cookie = drone_led_start(ctx->led, "_O__:200/__O_:200", 5, -1);
    for (int tries = 0; tries < TRIGGER_TRIES; tries++) {
        if (volinst_setup_trigger(1) == 0) {
            drone_led_stop(ctx->led, cookie);
            reboot(ctx);
            return;
        }
        MLOG(LOG_ERR, "volinst_setup_trigger() failed... retrying in 2s\n");
        usleep(static_cast<useconds_t>(mireld_durations.trigger_retry_ms) * 1000);
    }
    drone_led_stop(ctx->led, cookie);
    trigger_failed();
}

int update_pending_count(void)
{
    int count = 0;
    drone_scan_dir(
        UPDATE_FOLDER,
        [](const char *folder, const char *name, void *userdata) {
            struct stat st;
            // What the update scan would never take does not hold a reboot back.
            if (fnmatch("*.kfw", name, FNM_PERIOD) == 0 &&
                lstat(ozl::board_path(std::string(folder) + "/" + name).c_str(), &st) == 0 &&
                S_ISREG(st.st_mode))
                ++*static_cast<int *>(userdata);
        },
        &count);
    return count;
}
