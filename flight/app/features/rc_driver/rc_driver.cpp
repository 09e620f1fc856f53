/*
 * Builds, runs and ends the link to the remote. RC_Driver_New assembles the context and a
 * suspended thread, RC_Driver_Start lets it run, RC_Driver_Stop ends it and RC_Driver_Delete frees
 * the context, in that order. The thread sleeps in poll on the kwip descriptor and a wake-up pipe;
 * kwip work leads to client_event_cb, which checks each message and calls the matching handler for
 * connection, disconnection or frame. The thread handle is global, so there is one driver thread
 * at a time.
 */
#include "rc_driver.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <unistd.h>

#include <new>

#include "flyer/kwip_client.h"
#include "iddy/iddy.h"
#include "kwip/kwip.h"
#include "qlog/qlog.h"
#include "rc_driver_context.h"
#include "rc_driver_frames.h"

QLOG_COOKIE_DEFINE(rc_driver);

// A null handle means that no thread exists: RC_Driver_Start then fails and RC_Driver_Stop has
// nothing to do.
sup_thread_handle RC_DRIVER_Thread_Handle;
sup_thread RC_DRIVER_Thread_Id;

namespace
{

enum { LOG_ERR = 3, LOG_WARNING = 4, LOG_NOTICE = 5, LOG_INFO = 6, LOG_DEBUG = 7 };

#define RC_LOG(priority, ...) qlog_log((priority), &__qlog_cookie_rc_driver, __VA_ARGS__)

constexpr uint32_t THREAD_STACK = 16384;
constexpr int CONVERTIBLE_HARDWARE = 7;
constexpr uint8_t LED_BYTES[2] = {167, 199};
constexpr uint8_t VIBRATION_ON = 209;

// The user pointer is the driver context given at client creation. Connection events of the socket
// are only logged, because the state of the remote itself arrives as messages with their own ids.
void client_event_cb(kwip_ctx *, int event, kwip_conn *conn, kwip_msg *msg, void *user)
{
    auto *c = static_cast<RC_DriverContext *>(user);
    if (c == nullptr) {
        RC_LOG(LOG_ERR, "%s:%d NULL parameter", "client_event_cb", __LINE__);
        return;
    }
    RC_LOG(LOG_DEBUG, "%s : event=%d(%s) conn=%p msg=%p", "client_event_cb", event,
           kwip_event_str(event), static_cast<void *>(conn), static_cast<void *>(msg));
    if (event == KWIP_EVENT_CONNECTED || event == KWIP_EVENT_DISCONNECTED) {
        RC_LOG(LOG_INFO, "Padlo kwip server: %s\n", kwip_event_str(event));
        return;
    }
    if (event != KWIP_EVENT_MSG) {
        RC_LOG(LOG_WARNING, "Unknown event : %d", event);
        return;
    }
    const uint32_t id = kwip_msg_get_id(msg);
    // Only a data message fills the frame; for the other ids it stays zero and is not passed on.
    uint8_t frame[DRONE_PADLO_TX_FRAME_SIZE] = {};
    if (id == DRONE_PADLO_SERVER_ID_DATA) {
        // A message that does not hold the seven bytes is dropped, never read with stale ones.
        if (kwip_msg_read(msg, DRONE_PADLO_TX_FRAME_FORMAT, &frame[0], &frame[1], &frame[2],
                          &frame[3], &frame[4], &frame[5], &frame[6]) != 0) {
            RC_LOG(LOG_ERR, "%s:%d bad data message dropped", "client_event_cb", __LINE__);
            return;
        }
        RC_LOG(LOG_DEBUG,
               "Padlo_server_event: TXFrame[0]=%d TXFrame[1]=%d, TXFrame[2]=%d,TXFrame[3]=%d, "
               "TXFrame[4]=%d, TXFrame[5]=%d, TXFrame[6]=%d\n",
               frame[0], frame[1], frame[2], frame[3], frame[4], frame[5], frame[6]);
    }
    // The handlers below use the behaviour without testing it, so this check has to come before
    // the switch.
    if (c->behaviour == nullptr) {
        RC_LOG(LOG_ERR, "%s : Null behaviourContext\n", "RC_Driver_Rx");
        return;
    }
    switch (id) {
    case DRONE_PADLO_SERVER_ID_CONNECTED:
        rc_driver_on_connected(c, true);
        break;
    case DRONE_PADLO_SERVER_ID_RECONNECTED:
        rc_driver_on_connected(c, false);
        break;
    case DRONE_PADLO_SERVER_ID_DISCONNECTED:
        rc_driver_on_disconnected(c);
        break;
    case DRONE_PADLO_SERVER_ID_DATA:
        rc_driver_on_frame(c, frame);
        break;
    default:
        break;
    }
}

// Also works on a partly built context, since RC_Driver_New calls it on its error paths through
// fail. The client goes before the context is freed, because its callback holds that context as
// user pointer.
void release(RC_DriverContext *c)
{
    mapper_destroy(c->quad_mapper);
    mapper_destroy(c->plane_mapper);
    drone_kwip_ctx_destroy(c->kwip);
    // Descriptors that were never opened hold -1 and are skipped.
    for (int fd : c->wake_pipe)
        if (fd >= 0)
            close(fd);
    sup_mutex_destroy(&c->lock);
    delete c;
}

// Frees what was built, clears the caller's pointer and hands the code back, so an error path is a
// single return. The out pointer must not be null; the context may be.
int fail(RC_DriverContext *c, RC_DriverContext **out, int code)
{
    if (c != nullptr)
        release(c);
    *out = nullptr;
    return code;
}

// Logs the cause here, as RC_Driver_New turns every mapper failure into the same parameter error.
int create_mapper(RC_DriverContext *c, mapper_context **mapper, const char *module)
{
    const int err = mapper_create(mapper, c, module);
    if (err != 0)
        RC_LOG(LOG_ERR, "%s:%d : mapper create error err=%d(%s)\n", "RC_Driver_New", __LINE__, -err,
               strerror(-err));
    return err;
}

} // namespace

extern "C" {

void RC_Driver_ThreadHandler(void *arg)
{
    auto *c = static_cast<RC_DriverContext *>(arg);
    // A stop asked before this thread first ran is not overridden: the loop would never see it,
    // and the stop would wait for ever.
    int32_t stopped = RC_THREAD_STOPPED;
    c->thread_state.compare_exchange_strong(stopped, RC_THREAD_RUNNING);
    while (c->thread_state != RC_THREAD_STOP_REQUESTED) {
        // The timeout of -1 lets the thread sleep until something happens; without the pipe, a
        // stop on a quiet link would not wake it.
        pollfd fds[2] = {{kwip_ctx_get_fd(c->kwip), POLLIN, 0}, {c->wake_pipe[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            // A signal is no error: the loop tests the state again and goes back to sleep.
            if (errno == EINTR)
                continue;
            RC_LOG(LOG_ERR, "%s:%d poll: %s\n", "RC_Driver_ThreadHandler", __LINE__,
                   strerror(errno));
            break;
        }
        // The byte is not read. RC_Driver_Stop sets the state before it writes, so the loop
        // condition ends the loop after this pass.
        if (fds[1].revents != 0)
            RC_LOG(LOG_INFO, "%s:%d Pipe event... Exit?", "RC_Driver_ThreadHandler", __LINE__);
        if (fds[0].revents != 0) {
            const int r = kwip_ctx_process_fd(c->kwip);
            if (r < 0 && r != -ETIMEDOUT)
                RC_LOG(LOG_ERR, "%s:%d kwip_ctx_process_fd: %s\n", "RC_Driver_ThreadHandler",
                       __LINE__, strerror(-r));
        }
    }
    c->thread_state = RC_THREAD_STOPPED;
}

int RC_Driver_New(RC_DriverContext **out, BEHAVIOUR_context_t *behaviour)
{
    // Filled before the thread exists, because the frame handler reads the tables without a lock.
    rc_driver_build_expo_tables();
    if (out == nullptr)
        return RC_DRIVER_ERR_PARAM;
    if (behaviour == nullptr) {
        RC_LOG(LOG_ERR, "%s:%d NULL behaviourContext parameter", "RC_Driver_New", __LINE__);
        return fail(nullptr, out, RC_DRIVER_ERR_PARAM);
    }
    auto *c = new (std::nothrow) RC_DriverContext{};
    if (c == nullptr || sup_mutex_init(&c->lock, 0) != 0) {
        RC_LOG(LOG_ERR, "%s:%d Allocation failed", "RC_Driver_New", __LINE__);
        // Plain delete instead of release: the lock is not initialised here, and the pipe fields
        // are still 0, which release would close as a real descriptor.
        delete c;
        return fail(nullptr, out, RC_DRIVER_ERR_ALLOC);
    }
    // Zero is a valid descriptor, so -1 has to mark the pipe as not opened before any path can
    // reach release.
    c->wake_pipe[0] = c->wake_pipe[1] = -1;
    c->behaviour = behaviour;
    // The relay may start after the program: the client connects once it listens.
    if (drone_kwip_client_create(&c->kwip, DRONE_PADLO_SOCKET, client_event_cb, c) != 0 ||
        c->kwip == nullptr) {
        RC_LOG(LOG_ERR, "%s:%d : kwip returned Null tx server context\n", "RC_Driver_New",
               __LINE__);
        return fail(c, out, RC_DRIVER_ERR_PARAM);
    }
    // The second mapper is made only for the convertible hardware; elsewhere its pointer stays
    // null and the frame handler uses the quad mapper alone.
    if (create_mapper(c, &c->quad_mapper, "quadMod-mapping") != 0 ||
        (idy_get_hardware() == CONVERTIBLE_HARDWARE &&
         create_mapper(c, &c->plane_mapper, "planeMod-mapping") != 0))
        return fail(c, out, RC_DRIVER_ERR_PARAM);
    // Non-blocking, so that the write in RC_Driver_Stop cannot hang; close-on-exec, so that
    // programs started later do not inherit the pipe.
    if (pipe2(c->wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        RC_LOG(LOG_ERR, "pipe2: %s\n", strerror(errno));
        c->wake_pipe[0] = c->wake_pipe[1] = -1;
        return fail(c, out, RC_DRIVER_ERR_ALLOC);
    }
    RC_LOG(LOG_INFO, "%s: create RC_DRIVER thread ", "RC_Driver_New");
    c->thread_state = RC_THREAD_STOPPED;
    // Comes last, because the thread uses the client, the mappers and the pipe as soon as it is
    // resumed.
    if (sup_thread_create(&RC_DRIVER_Thread_Handle, &RC_DRIVER_Thread_Id, 0,
                          RC_Driver_ThreadHandler, c, THREAD_STACK, "RC_Driver") != 0) {
        RC_LOG(LOG_ERR, "%s:%d Failed to create RC_Driver thread", "RC_Driver_New", __LINE__);
        // Keeps a later start or stop from using a handle that names no thread.
        RC_DRIVER_Thread_Handle = nullptr;
        return fail(c, out, RC_DRIVER_ERR_ALLOC);
    }
    *out = c;
    return 0;
}

// The context is ignored, since the thread is found through the global handle; -1 when there is
// none.
int RC_Driver_Start(RC_DriverContext *)
{
    return RC_DRIVER_Thread_Handle != nullptr ? sup_thread_resume(RC_DRIVER_Thread_Handle) : -1;
}

// A second call returns 0 at once, because the first one cleared the handle. Not to be called from
// the driver thread, which would wait for itself.
int RC_Driver_Stop(RC_DriverContext *c)
{
    if (c == nullptr) {
        RC_LOG(LOG_ERR, "%s:%d RC_DriverContext is NULL", "RC_Driver_Stop", __LINE__);
        return RC_DRIVER_ERR_PARAM;
    }
    if (RC_DRIVER_Thread_Handle == nullptr)
        return 0;
    // Must precede the write: a thread woken first could test the old state.
    c->thread_state = RC_THREAD_STOP_REQUESTED;
    const uint8_t wake = 1;
    if (write(c->wake_pipe[1], &wake, 1) != 1)
        RC_LOG(LOG_ERR, "%s:%d wake-up: %s", "RC_Driver_Stop", __LINE__, strerror(errno));
    // Waits for the thread to end, after which nothing in the loop uses the context and
    // RC_Driver_Delete may free it.
    sup_thread_delete(RC_DRIVER_Thread_Handle);
    RC_DRIVER_Thread_Handle = nullptr;
    c->thread_state = RC_THREAD_STOPPED;
    return 0;
}

// Does not end the thread, so RC_Driver_Stop has to come first. Takes the address of the caller's
// pointer in order to clear it.
void RC_Driver_Delete(RC_DriverContext **context)
{
    if (context == nullptr || *context == nullptr) {
        RC_LOG(LOG_ERR, "%s:%d RC_DriverContext is NULL", "RC_Driver_Delete", __LINE__);
        return;
    }
    release(*context);
    *context = nullptr;
}

// Only records the request under the lock. The driver thread compares it with the applied state at
// the next frame and sends the LED and vibration change itself, so nothing is shown while no
// frames arrive.
void RC_Driver_Set_Alert_State(RC_DriverContext *c, int32_t alert_state)
{
    if (c == nullptr || c->kwip == nullptr) {
        RC_LOG(LOG_ERR, "Unable to send alert state, NULL parameter");
        return;
    }
    if (alert_state != 0 && alert_state != 3 && alert_state != 4)
        return;
    sup_mutex_lock(&c->lock);
    c->requested_alert = alert_state;
    sup_mutex_unlock(&c->lock);
}

// Sends both bytes in one message, so each call sets the LED and the vibration together. LED 1
// with vibration 0 sends 199 and 209; LED 0 with vibration 1 sends 167 and 0.
int RC_Driver_Change_Led_Vib(RC_DriverContext *c, int led, int vibration)
{
    if (c == nullptr) {
        RC_LOG(LOG_ERR, "%s:%d NULL parameter", "RC_Driver_Change_Led_Vib", __LINE__);
        return RC_DRIVER_ERR_PARAM;
    }
    if (c->kwip == nullptr) {
        RC_LOG(LOG_ERR, "%s:%d kwip context not initialized", "RC_Driver_Change_Led_Vib", __LINE__);
        return RC_DRIVER_ERR_PARAM;
    }
    const uint8_t led_byte = led == 0 || led == 1 ? LED_BYTES[led] : 0;
    const uint8_t vibration_byte = vibration == 0 ? VIBRATION_ON : 0;
    const int r = kwip_ctx_send(c->kwip, DRONE_PADLO_CLIENT_ID_RX_FRAME,
                                DRONE_PADLO_RX_FRAME_FORMAT, led_byte, vibration_byte);
    if (r < 0) {
        RC_LOG(LOG_ERR, "%s:%d: kwip client send: %s", "RC_Driver_Change_Led_Vib", __LINE__,
               strerror(-r));
        return RC_DRIVER_ERR_PARAM;
    }
    return 0;
}

// The field is atomic, so other threads may ask without the lock; a null context counts as not
// connected.
int RC_Driver_Remote_Connected(const RC_DriverContext *c)
{
    return c != nullptr ? c->remote_connected.load() : 0;
}
}
