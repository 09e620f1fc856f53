/*
 * Runs a local message server whose client switches advertising, names the device, drops the phone
 * and asks for the connection state. One thread polls the server's descriptor and lets kwip
 * dispatch each event to server_event_cb, which hands messages to process_event_msg; answers and
 * notifications go out through control_chnl_sendMsg. The server pointer and sends are guarded by
 * one lock, which the same thread may take again while it holds it. Init builds server, lock and
 * thread in that order, and Stop removes the thread before the server and the lock.
 */
#include "control_channel.h"

#include "app_low_energy.h"
#include "app_network.h"
#include "relay_log.h"
#include "relay_state.h"

#include "BLE_GAP.h"
#include "azurn_k7_scope.h"
#include "azurn_locked.h"
#include "flyer/kwip_client.h"
#include "ozl/sup_mutex.h"
#include "ozl/sup_thread.h"

#include <atomic>
#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>

namespace
{

kwip_ctx *server = nullptr;
sup_mutex lock;
// Tells whether the mutex exists. It is atomic because senders on other threads test it before
// they can take the lock.
std::atomic<bool> lock_ready{false};
sup_thread_handle thread_handle = nullptr;
sup_thread thread_record;

// Runs on the channel's thread, inside kwip_ctx_process_fd, with the stack context and the lock
// held. An answer sent from here takes the lock a second time.
void process_event_msg(kwip_msg *msg)
{
    const uint32_t id = kwip_msg_get_id(msg);
    switch (id) {
    case BLE_PIPE_CLIENT_ID_ASK_STATE:
        RELAY_LOG(RELAY_LOG_INFO, "%s: Ask state received", "process_event_msg");
        control_chnl_sendState();
        break;
    case BLE_PIPE_CLIENT_ID_FRIENDLY_NAME: {
        char *name = nullptr;
        // "%ms" makes kwip allocate the string, so it is freed here on each path; free accepts the
        // null left by a failed read.
        if (kwip_msg_read(msg, "%ms", &name) == 0 && name != nullptr) {
            RELAY_LOG(RELAY_LOG_INFO, "%s : Friendly name received from Tamber-prog : %s\n",
                      "process_event_msg", name);
            BLE_GAP_SetDeviceName(name);
        }
        free(name);
        break;
    }
    case BLE_PIPE_CLIENT_ID_NOT_DISCOVERABLE:
        RELAY_LOG(RELAY_LOG_INFO, "%s : Not discoverable receive from tamber\n",
                  "process_event_msg");
        AppLowEnergySetAdvertisingAllowed(0);
        break;
    case BLE_PIPE_CLIENT_ID_DISCONNECTION_REQ:
        RELAY_LOG(RELAY_LOG_INFO, "%s : Disconnection request from Tamber-prog \n",
                  "process_event_msg");
        // Other connection types than phone and none are left alone, without a log entry.
        if (APP_GetConnectionType() == APP_CONNECTION_PHONE)
            APP_BLE_Slave_Disconnect();
        else if (APP_GetConnectionType() == APP_CONNECTION_NONE)
            RELAY_LOG(RELAY_LOG_INFO, "already disconnected");
        break;
    case BLE_PIPE_CLIENT_ID_CONNECTION_COMPLETE:
        RELAY_LOG(RELAY_LOG_INFO, "%s : End of connection sequence\n", "process_event_msg");
        AppLowEnergySetAdvertisingAllowed(0);
        RELAY_LOG(RELAY_LOG_INFO, "%s : Mirel is now not discoverable\n", "process_event_msg");
        break;
    case BLE_PIPE_CLIENT_ID_DISCOVERABLE:
        RELAY_LOG(RELAY_LOG_INFO, "%s : Discoverable request from Tamber-prog \n",
                  "process_event_msg");
        AppLowEnergySetAdvertisingAllowed(1);
        break;
    default:
        RELAY_LOG(RELAY_LOG_WARNING, "Unknown command %d received from pipe", static_cast<int>(id));
        break;
    }
}

// Leaves when the network state is no longer running, when the stop descriptor fires, or on a poll
// error other than EINTR.
void control_chnl_ThreadHandler(void *)
{
    if (server == nullptr) {
        RELAY_LOG(RELAY_LOG_ERROR, "%s:%d NULL parameter", "control_chnl_ThreadHandler", __LINE__);
        return;
    }
    const int fd = kwip_ctx_get_fd(server);
    while (APP_Network_GetState() == APP_NETWORK_RUNNING) {
        // The stop descriptor wakes the poll at once; the 1000 ms limit makes the loop check the
        // network state again even if nothing arrives.
        pollfd fds[2] = {{fd, POLLIN, 0}, {APP_Network_StopFd(), POLLIN, 0}};
        const int ready = poll(fds, 2, 1000);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            RELAY_LOG(RELAY_LOG_ERROR, "%s:%d poll: %s\n", "control_chnl_ThreadHandler", __LINE__,
                      strerror(errno));
            break;
        }
        if (fds[1].revents != 0)
            break;
        if (fds[0].revents == 0)
            continue;
        // Stack context first, then the lock. Code that needs both must keep this order, or two
        // threads could each hold one and wait for the other.
        AzurnK7Scope stack;
        AzurnLocked guard(lock);
        const int res = kwip_ctx_process_fd(server);
        // A processing error is logged and the loop goes on; a timeout isn't treated as an error.
        if (res < 0 && res != -ETIMEDOUT)
            RELAY_LOG(RELAY_LOG_ERROR, "kwip_ctx_process_fd: %s\n", strerror(-res));
    }
    RELAY_LOG(RELAY_LOG_INFO, "%s: control_chnl_handler out", "control_chnl_ThreadHandler");
}

// Shared body of the two CtrlChnl_Notify calls. It turns a missing lock, a missing server and any
// negative send result into the same error code; what is the caller's name for the log.
int notify(uint32_t id, const char *what)
{
    if (!lock_ready) {
        RELAY_LOG(RELAY_LOG_ERROR, "%s:%d NULL parameter", what, __LINE__);
        return CTRL_CHNL_NOTIFY_ERROR;
    }
    AzurnLocked guard(lock);
    if (server == nullptr) {
        RELAY_LOG(RELAY_LOG_ERROR, "%s:%d NULL parameter", what, __LINE__);
        return CTRL_CHNL_NOTIFY_ERROR;
    }
    // Sends with the lock still held, so the server just checked can't be destroyed by Stop in
    // between; control_chnl_sendMsg takes the lock again.
    return control_chnl_sendMsg(id) < 0 ? CTRL_CHNL_NOTIFY_ERROR : 0;
}

} // namespace

extern "C" {

void server_event_cb(kwip_ctx *, int event, kwip_conn *conn, kwip_msg *msg, void *)
{
    RELAY_LOG(RELAY_LOG_DEBUG, "%s : event=%d(%s) conn=%p msg=%p", "server_event_cb", event,
              kwip_event_str(event), static_cast<void *>(conn), static_cast<void *>(msg));
    switch (event) {
    case KWIP_EVENT_CONNECTED:
        RELAY_LOG(RELAY_LOG_INFO, "%s: A client is connected to control channel",
                  "server_event_cb");
        break;
    case KWIP_EVENT_DISCONNECTED:
        RELAY_LOG(RELAY_LOG_INFO, "%s: A client is disconnected to control channel",
                  "server_event_cb");
        if (APP_GetConnectionType() == APP_CONNECTION_PHONE) {
            RELAY_LOG(RELAY_LOG_INFO, "%s: Disconnecting app...", "server_event_cb");
            // A lost client also ends the phone's connection. Advertising is allowed before the
            // disconnection, since an earlier message may have switched it off and no client is
            // left to switch it back on.
            AppLowEnergySetAdvertisingAllowed(1);
            APP_BLE_Slave_Disconnect();
        }
        break;
    case KWIP_EVENT_MSG:
        process_event_msg(msg);
        break;
    default:
        RELAY_LOG(RELAY_LOG_WARNING, "Unknown kwip event: %d", event);
        break;
    }
}

// A failure returns -1 without undoing the earlier steps; control_chnl_Stop tells from
// thread_handle and lock_ready how far this got.
int control_chnl_Init(void)
{
    RELAY_LOG(RELAY_LOG_INFO, "%s: control_chnl_Init in", "control_chnl_Init");
    RELAY_LOG(RELAY_LOG_INFO, "%s: Start kwip server", "control_chnl_Init");
    drone_kwip_server_create(&server, BLE_PIPE_SOCKET, server_event_cb, nullptr);
    if (server == nullptr) {
        RELAY_LOG(RELAY_LOG_ERROR, "%s:%d : kwip returned Null tx server context\n",
                  "control_chnl_Init", __LINE__);
        return -1;
    }
    if (sup_mutex_init(&lock, 1) != 0) {
        RELAY_LOG(RELAY_LOG_ERROR, "%s:%d Mutex init error", "control_chnl_Init", __LINE__);
        return -1;
    }
    // Set before the thread starts, or a state request handled right away would be refused with
    // -ENOTCONN.
    lock_ready = true;
    RELAY_LOG(RELAY_LOG_INFO, "%s: Create thread", "control_chnl_Init");
    if (sup_thread_create(&thread_handle, &thread_record, 9, control_chnl_ThreadHandler, nullptr,
                          16384, "control channel") != 0) {
        RELAY_LOG(RELAY_LOG_ERROR, "%s:%d Failed to create network_BLE thread", "control_chnl_Init",
                  __LINE__);
        thread_handle = nullptr;
        return -1;
    }
    sup_thread_resume(thread_handle);
    return 0;
}

// The thread goes first because it uses both the server and the lock without checking them again.
void control_chnl_Stop(void)
{
    RELAY_LOG(RELAY_LOG_INFO, "%s: Stop control chnannel", "control_chnl_Stop");
    if (thread_handle != nullptr) {
        sup_thread_delete(thread_handle);
        thread_handle = nullptr;
    }
    // Init ended before the mutex was made, so the server is destroyed without locking.
    if (!lock_ready) {
        drone_kwip_ctx_destroy(server);
        server = nullptr;
        return;
    }
    {
        // Waits for a send in progress. A sender that gets the lock afterwards finds a null server
        // and returns an error. The inner block ends before the mutex is destroyed, because the
        // guard still has to unlock it.
        AzurnLocked guard(lock);
        drone_kwip_ctx_destroy(server);
        server = nullptr;
    }
    sup_mutex_destroy(&lock);
    lock_ready = false;
}

// Returns kwip's result, or -ENOTCONN when the channel isn't up; failures are negative errno
// values, as the strerror call expects.
int control_chnl_sendMsg(uint32_t id)
{
    if (!lock_ready)
        return -ENOTCONN;
    AzurnLocked guard(lock);
    if (server == nullptr)
        return -ENOTCONN;
    const int res = kwip_ctx_send(server, id, "%s", "");
    if (res < 0)
        RELAY_LOG(RELAY_LOG_ERROR, "tx client send: %s\n", strerror(-res));
    else
        RELAY_LOG(RELAY_LOG_DEBUG, "tx client send state: %d", static_cast<int>(id));
    return res;
}

void control_chnl_sendState(void)
{
    if (server == nullptr) {
        RELAY_LOG(RELAY_LOG_ERROR, "%s:%d NULL parameter", "control_chnl_sendState", __LINE__);
        return;
    }
    RELAY_LOG(RELAY_LOG_INFO, "%s: Send state to controller cb", "control_chnl_sendState");
    // Only a phone counts as connected; any other connection type is reported as disconnected.
    control_chnl_sendMsg(APP_GetConnectionType() == APP_CONNECTION_PHONE
                             ? BLE_PIPE_SERVER_ID_CONNECTED
                             : BLE_PIPE_SERVER_ID_DISCONNECTED);
}

// Reports the new state from the call itself rather than from APP_GetConnectionType, so the result
// doesn't depend on whether that value has been updated yet. The disconnection call below works
// the same way.
int CtrlChnl_Notify_Connection(void)
{
    RELAY_LOG(RELAY_LOG_INFO, "%s:BLE is connected. Send state to controller",
              "CtrlChnl_Notify_Connection");
    return notify(BLE_PIPE_SERVER_ID_CONNECTED, "CtrlChnl_Notify_Connection");
}

int CtrlChnl_Notify_Disconnection(void)
{
    RELAY_LOG(RELAY_LOG_INFO, "%s:BLE is disconnected. Send state to controller",
              "CtrlChnl_Notify_Disconnection");
    return notify(BLE_PIPE_SERVER_ID_DISCONNECTED, "CtrlChnl_Notify_Disconnection");
}
}
