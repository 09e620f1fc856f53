// Thread "vision_driver": the pipeline follows the camera bridge's readiness property.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <unistd.h>

#include "app_log.h"
#include "kutils/propmon.h"
#include "kutils/sys_prop.h"
#include "vision.h"
#include "ozl/ozl_dev.h"

namespace
{

// The fallback "unknown" makes an unset property count as not ready, so the pipeline then waits
// for a change event.
bool etron_ready()
{
    char value[SYS_PROP_VALUE_MAX];
    sys_prop_get(VISION_ETRON_PROPERTY, value, "unknown");
    return strcmp(value, "ready") == 0;
}

// Each setup step runs only if the ones before it succeeded, and a failure falls through to the
// shared cleanup. The caller owns the returned monitor, which is already started and has a valid
// descriptor to poll.
propmon *watch_etron()
{
    propmon *monitor = propmon_new();
    if (monitor == nullptr) {
        APP_LOG(VISION, 1, "Failed to create property monitor.");
    } else if (propmon_add_filter_match(monitor, VISION_ETRON_PROPERTY) < 0) {
        APP_LOG(VISION, 1, "Failed to add filter (%s).", VISION_ETRON_PROPERTY);
    } else if (propmon_start(monitor) != 0) {
        APP_LOG(VISION, 1, "Failed to start property monitor.");
    } else if (propmon_get_fd(monitor) < 0) {
        APP_LOG(VISION, 1, "%s:%d cannot get FD of property monitor %s", __func__, __LINE__,
                strerror(errno));
        propmon_destroy(monitor);
        return nullptr;
    } else {
        return monitor;
    }
    APP_LOG(VISION, 1, "%s:%d Cannot initialise propety watching", __func__, __LINE__);
    propmon_destroy(monitor);
    return nullptr;
}

// Clearing the caller's pointer is what tells the polling loop to go on with the pipe alone.
void drop_monitor(propmon **monitor)
{
    APP_LOG(VISION, 1, "%s:%d propwatch_process failed, Stop monitoring prop.", __func__, __LINE__);
    propmon_destroy(*monitor);
    *monitor = nullptr;
}

// A change of the watched property; false when the monitor had to be dropped.
bool on_property(VISION_context_t *context, propmon **monitor)
{
    char name[128] = "";
    if (propmon_receive(*monitor, name) != 0) {
        APP_LOG(VISION, 1, "Failed to receive property change. Disabling...");
        drop_monitor(monitor);
        return false;
    }
    if (strcmp(name, VISION_ETRON_PROPERTY) != 0)
        return true;
    char value[SYS_PROP_VALUE_MAX];
    // The value is read afresh because the event supplies only the name. If the property flips
    // twice before this runs, both events act on the latest value; a second "ready" is absorbed by
    // VISION_Start, which returns 0 while running.
    sys_prop_get(VISION_ETRON_PROPERTY, value, "unknown");
    APP_LOG(VISION, 3, "Etron status changed to \"%s\"", value);
    if (strcmp(value, "ready") == 0) {
        APP_LOG(VISION, 3, "Etron ready: starting vision.");
        if (VISION_Start(context) != 0) {
            APP_LOG(VISION, 1, "Vision initialization failed, bailing out.");
            drop_monitor(monitor);
            return false;
        }
    } else if (context->state == VISION_STATE_RUNNING) {
        APP_LOG(VISION, 3, "Etron not ready: stopping vision.");
        // This call joins the pipeline's threads, so the driver handles no further event until the
        // camera has been taken down.
        VISION_Stop(context);
    }
    return true;
}

void driver_thread(void *arg)
{
    auto *context = static_cast<VISION_context_t *>(arg);
    // The monitor starts before the property is first read. A change between the two steps then
    // waits as an event; in the opposite order it could be missed.
    propmon *monitor = watch_etron();
    if (monitor == nullptr)
        return;
    // A stop asked before this thread first ran is not overridden.
    int32_t idle = VISION_DRIVER_IDLE;
    if (!context->driver_state.compare_exchange_strong(idle, VISION_DRIVER_MONITORING)) {
        propmon_destroy(monitor);
        return;
    }
    if (etron_ready()) {
        APP_LOG(VISION, 3, "Initializing Vision");
        if (VISION_Start(context) != 0) {
            APP_LOG(VISION, 1, "Vision Initialization failed, bailing out.");
            propmon_destroy(monitor);
            return;
        }
        APP_LOG(VISION, 3, "Vision Initialized");
    }
    APP_LOG(VISION, 3, "Start polling %s", VISION_ETRON_PROPERTY);
    while (context->driver_state != VISION_DRIVER_STOP) {
        // After a dropped monitor the thread keeps running with one descriptor, so a stop can
        // still wake it, but property changes no longer start or stop the pipeline.
        pollfd fds[2] = {{context->pipe[0], POLLIN, 0},
                         {monitor != nullptr ? propmon_get_fd(monitor) : -1, POLLIN, 0}};
        // The pipe wakes a stop at once; the period bounds it should a wake-up be lost.
        if (ozl_dev_poll(fds, monitor != nullptr ? 2 : 1, VISION_DRIVER_POLL_MS) < 0) {
            // A signal is not a failure: the loop goes back to its condition, which also notices a
            // stop requested meanwhile.
            if (errno == EINTR)
                continue;
            APP_LOG(VISION, 1, "%s:%d poll: %s\n", __func__, __LINE__, strerror(errno));
            break;
        }
        if (fds[0].revents & POLLIN) {
            char byte = 0;
            // The read end is non-blocking, so this empties the pipe and ends when nothing is
            // left. An unread byte would make every later poll return at once. The byte carries no
            // meaning; the exit is decided by driver_state.
            while (read(context->pipe[0], &byte, 1) == 1) {
            }
            APP_LOG(VISION, 3, "%s:%d Pipe event... Exit?", __func__, __LINE__);
        }
        if (monitor != nullptr && (fds[1].revents & POLLIN))
            on_property(context, &monitor);
    }
    context->driver_state = VISION_DRIVER_IDLE;
    if (monitor != nullptr)
        propmon_destroy(monitor);
}

} // namespace

extern "C" {

VISION_context_t *VISION_Driver_New(BEHAVIOUR_context_t *behaviour, int *error)
{
    VISION_context_t *context = VISION_New(behaviour, error);
    if (context == nullptr)
        return nullptr;
    // O_NONBLOCK is needed by the driver's drain loop, which would otherwise block on the empty
    // pipe.
    if (pipe2(context->pipe, O_NONBLOCK | O_CLOEXEC) != 0) {
        APP_LOG(VISION, 1, "pipe2: %s\n", strerror(errno));
        context->pipe[0] = context->pipe[1] = -1;
        VISION_Delete(&context);
        if (error != nullptr)
            *error = VISION_ERR;
        // VISION_New had already stored 0 in the error, hence the overwrite above.
        return nullptr;
    }
    return context;
}

int VISION_Driver_Start(VISION_context_t *context)
{
    if (context == nullptr) {
        APP_LOG(VISION, 1, "%s:%d NULL param", __func__, __LINE__);
        return VISION_ERR;
    }
    if (sup_thread_create(&context->driver_handle, &context->driver_thread, 0, driver_thread,
                          context, VISION_DRIVER_STACK, "vision_driver") != 0) {
        APP_LOG(VISION, 1, "%s:%d Error creating Vision driver", __func__, __LINE__);
        context->driver_handle = nullptr;
        return VISION_ERR;
    }
    // The thread is resumed only once its handle is stored, so VISION_Driver_Stop has something to
    // join as soon as the thread runs.
    sup_thread_resume(context->driver_handle);
    return 0;
}

// The state is set before the byte is written, so the woken thread finds STOP at its loop
// condition. This ends only the driver thread: a running pipeline stays up until VISION_Stop or
// VISION_Delete.
int VISION_Driver_Stop(VISION_context_t *context)
{
    if (context == nullptr) {
        APP_LOG(VISION, 1, "%s:%d NULL parameter", __func__, __LINE__);
        return VISION_ERR;
    }
    context->driver_state = VISION_DRIVER_STOP;
    char byte = 1;
    if (context->pipe[1] >= 0 && write(context->pipe[1], &byte, 1) < 0)
        APP_LOG(VISION, 1, "%s:%d cannot wake the driver", __func__, __LINE__);
    if (context->driver_handle != nullptr)
        sup_thread_delete(context->driver_handle);
    context->driver_handle = nullptr;
    // IDLE is the only state from which a new driver thread agrees to monitor, so a later start
    // depends on this reset.
    context->driver_state = VISION_DRIVER_IDLE;
    return 0;
}

// The driver is joined before its pipe is closed, and the pipeline goes last, because the driver
// thread may be inside VISION_Start or VISION_Stop with this context.
void VISION_Driver_Delete(VISION_context_t **context)
{
    if (context == nullptr || *context == nullptr) {
        APP_LOG(VISION, 1, "%s:%d NULL parameter", __func__, __LINE__);
        return;
    }
    if ((*context)->driver_handle != nullptr || (*context)->driver_state != VISION_DRIVER_IDLE)
        VISION_Driver_Stop(*context);
    for (int &fd : (*context)->pipe) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
    VISION_Delete(context);
}

} // extern "C"
