/*
 * Blocks a caller until a named component is ready or its time runs out. If SYS_PROP_FD is present
 * the wait is left to the property service; otherwise just "etron" is waited for, by polling its
 * marker file, and other names count as ready at once.
 */
#include "component_ready.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "kutils/sys_prop.h"
#include "ozl/ozl_board.h"
#include "ozl/sup_time.h"
#include "qlog/qlog.h"

QLOG_COOKIE_DEFINE(starter_notify);

namespace
{

enum { LOG_WARNING = 4, LOG_INFO = 6 };

int wait_property(const char *component, int timeout_ms)
{
    // The prefix and the terminator leave 25 characters for the component name.
    char name[32];
    snprintf(name, sizeof name, "state.%s", component);
    int result = sys_prop_wait_value(name, "ready", timeout_ms);
    if (result == 0)
        qlog_log(LOG_INFO, &__qlog_cookie_starter_notify,
                 "resuming execution now that component '%s' is ready\n", component);
    else
        qlog_log(LOG_WARNING, &__qlog_cookie_starter_notify,
                 "timed out waiting for component '%s'\n", component);
    return result;
}

/* In steps of at most a second, so a caller can wait in steps and look at its stop flag. */
int wait_marker(const char *path, int timeout_ms)
{
    std::string marker = ozl::board_path(path);
    // Counted in microseconds: a millisecond clock would give up to a millisecond early.
    int64_t deadline = sup_time_usec() + int64_t{timeout_ms} * 1000;
    // The file is looked at before the clock, so a marker already there gives 0 even with a
    // time-out of 0.
    while (access(marker.c_str(), F_OK) != 0) {
        int64_t step = int64_t{COMPONENT_MARKER_CHECK_MS} * 1000;
        // A negative time-out never reads the deadline and polls until the marker appears.
        if (timeout_ms >= 0) {
            int64_t left = deadline - sup_time_usec();
            if (left <= 0)
                return -ETIMEDOUT;
            // With 50 ms left the sleep is 50000 microseconds and not a whole check period.
            step = std::min(step, left);
        }
        sup_thread_udelay(step);
    }
    return 0;
}

} // namespace

extern "C" int COMPONENT_Wait_Ready(const char *component, int timeout_ms)
{
    if (component == nullptr)
        return -EINVAL;
    // The presence of the variable decides; its value is not looked at here.
    if (getenv("SYS_PROP_FD") != nullptr)
        return wait_property(component, timeout_ms);
    if (strcmp(component, "etron") == 0)
        return wait_marker(COMPONENT_ETRON_MARKER, timeout_ms);
    return 0;
}
