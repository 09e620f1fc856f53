/*
 * Reads, sets, lists and waits for properties. Reads go straight to the store even when a daemon
 * runs; sets go through the daemon if it can be reached and to the store otherwise, and then pass
 * to init_standin_apply in the setting process. sys_prop_wait_value loops between a look at the
 * store and a pause, which is a daemon event or a short sleep; the event only wakes it, the store
 * decides.
 */
#include "kutils/sys_prop.h"

#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <dirent.h>

#include "kutils/init_standin.h"
#include "ozl/ozl_board.h"
#include "ozl/sup_time.h"
#include "prop_link.h"
#include "prop_store.h"
#include "ozl/ozl_dev.h"

namespace
{

int copy_default(char *value, const char *default_value)
{
    const char *text = default_value != nullptr ? default_value : "";
    snprintf(value, SYS_PROP_VALUE_MAX, "%s", text);
    return static_cast<int>(strlen(value));
}

bool holds(const char *name, const char *expected)
{
    // An unset property reads as empty here, so waiting for an empty text also succeeds on a name
    // that was never set.
    char value[SYS_PROP_VALUE_MAX];
    kutils::store_get(name, value);
    return strcmp(value, expected) == 0;
}

/* Blocks until the daemon reports an event on fd or wait_ms passes (-1: no limit); false when
 * the daemon went away. */
bool await_event(int fd, int wait_ms)
{
    pollfd p{fd, POLLIN, 0};
    int r = ozl_dev_poll(&p, 1, wait_ms);
    // A timeout or a signal counts as the daemon being there: the caller looks again and checks
    // its own deadline.
    if (r <= 0)
        return r == 0 || errno == EINTR;
    char event[kutils::PACKET_MAX];
    return recv(fd, event, sizeof event, MSG_DONTWAIT) > 0;
}

} // namespace

extern "C" {

int sys_prop_get(const char *name, char *value, const char *default_value)
{
    if (!kutils::valid_name(name) || kutils::store_get(name, value) == 0)
        return copy_default(value, default_value);
    return static_cast<int>(strlen(value));
}

int sys_prop_set(const char *name, const char *value)
{
    if (!kutils::valid_name(name) || value == nullptr || strlen(value) >= SYS_PROP_VALUE_MAX) {
        errno = EINVAL;
        return -1;
    }
    int fd = kutils::link_connect();
    if (fd < 0) {
        if (kutils::store_set(name, value) != 0)
            return -1;
    } else {
        bool ok = kutils::link_request(fd, kutils::REQUEST_SET, name, value);
        close(fd);
        if (!ok) {
            // Set after close, which may itself change errno.
            errno = EIO;
            return -1;
        }
    }
    init_standin_apply(name, value);
    return 0;
}

int sys_prop_list(void (*cb)(const char *name, const char *value, void *userdata), void *userdata)
{
    DIR *dir = opendir(ozl::board_path(SYS_PROP_DIR).c_str());
    // No folder yet means that nothing was set: an empty list, not a failure.
    if (dir == nullptr)
        return errno == ENOENT ? 0 : -1;
    int count = 0;
    while (const dirent *entry = readdir(dir)) {
        // Temporary files of a set in progress are dot-free but carry ".tmp.".
        if (!kutils::valid_name(entry->d_name) || strstr(entry->d_name, ".tmp.") != nullptr)
            continue;
        char value[SYS_PROP_VALUE_MAX];
        kutils::store_get(entry->d_name, value);
        cb(entry->d_name, value, userdata);
        count++;
    }
    closedir(dir);
    return count;
}

int sys_prop_wait_value(const char *name, const char *expected, int timeout_ms)
{
    if (!kutils::valid_name(name) || expected == nullptr)
        return -EINVAL;
    // In microseconds: a millisecond clock would give up to one millisecond early.
    int64_t deadline = sup_time_usec() + int64_t{timeout_ms} * 1000;
    /* Watching before the first look, so no set falls between the two. */
    int fd = kutils::link_watch(name);
    int result = 0;
    while (!holds(name, expected)) {
        int wait_ms = -1;
        if (timeout_ms >= 0) {
            int64_t left = deadline - sup_time_usec();
            if (left <= 0) {
                result = -ETIMEDOUT;
                break;
            }
            // Rounded up: 1 microsecond left gives 1 ms and 1001 give 2. Rounding down would give
            // 0 and spin until the deadline.
            wait_ms = static_cast<int>((left + 999) / 1000);
        }
        if (fd < 0) {
            // The pause is 20 ms at most: 60 left gives 20, 5 left gives 5, and no limit gives 20.
            int step = wait_ms < 0 || wait_ms > SYS_PROP_POLL_MS ? SYS_PROP_POLL_MS : wait_ms;
            sup_thread_delay(static_cast<uint64_t>(step));
        } else if (!await_event(fd, wait_ms)) {
            // The daemon went away, so the rest of the wait polls the store.
            close(fd);
            fd = -1;
        }
    }
    if (fd >= 0)
        close(fd);
    return result;
}

} // extern "C"
