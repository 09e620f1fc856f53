// The remote link's channel to the flight program: the kwip server on "@/com/vantor/padlorx"
// and its thread "PadloTX", which writes the flight program's receive frames to the remote.
#include "remote_gatt_client.h"
#include "remote_link.h"

#include "relay_log.h"

#include "azurn_k7_scope.h"
#include "azurn_locked.h"
#include "flyer/kwip_client.h"

#include <errno.h>
#include <poll.h>
#include <string.h>

extern "C" {
sup_thread_handle Padlo_TX_Thread_Handle = nullptr;
sup_thread Padlo_TX_Thread_Id;
}

namespace
{

constexpr int32_t kThreadPriority = 7;
constexpr uint32_t kThreadStack = 16384;

// Null until PadloChannelStart has created the server; the send functions test it and answer
// -ENOTCONN before that.
kwip_ctx *server = nullptr;

void receive_rx_frame(kwip_msg *msg)
{
    uint8_t frame[DRONE_PADLO_RX_FRAME_SIZE] = {};
    // A message that does not match the format is dropped whole.
    if (kwip_msg_read(msg, DRONE_PADLO_RX_FRAME_FORMAT, &frame[0], &frame[1]) != 0)
        return;
    RELAY_LOG(RELAY_LOG_INFO, "%s : rx frame from tamber : %u %u\n", "Padlo_TX_cb", frame[0],
              frame[1]);
    AzurnLocked guard(padloLink.lock);
    // Without a remote there is nobody to write to, and the frame is dropped. No completion is
    // passed, so the outcome of the write is not reported back here.
    if (padloLink.user != PADLO_NO_USER)
        BLS_Padlo_Client_WriteRxFrame(padloLink.user, frame, DRONE_PADLO_RX_FRAME_SIZE, nullptr, 0);
}

// Named as the control channel's, which owns the exported one.
void server_event_cb(kwip_ctx *, int event, kwip_conn *conn, kwip_msg *msg, void *)
{
    RELAY_LOG(RELAY_LOG_DEBUG, "%s : event=%d(%s) conn=%p msg=%p", "server_event_cb", event,
              kwip_event_str(event), static_cast<void *>(conn), static_cast<void *>(msg));
    switch (event) {
    case KWIP_EVENT_CONNECTED:
        RELAY_LOG(RELAY_LOG_INFO, "%s: A client is connected to padlo kwip", "server_event_cb");
        break;
    case KWIP_EVENT_DISCONNECTED:
        RELAY_LOG(RELAY_LOG_INFO, "%s: A client is disconnected to padlo kwip", "server_event_cb");
        break;
    case KWIP_EVENT_MSG:
        RELAY_LOG(RELAY_LOG_DEBUG, "%s: msg received on padlo kwip", "server_event_cb");
        if (kwip_msg_get_id(msg) == DRONE_PADLO_CLIENT_ID_RX_FRAME)
            receive_rx_frame(msg);
        break;
    default:
        RELAY_LOG(RELAY_LOG_WARNING, "Unknown kwip event: %d", event);
        break;
    }
}

// Serves the context until poll fails for a reason other than an interrupting signal; a null
// context ends the thread at once.
void Padlo_TX_ThreadHandler(void *arg)
{
    auto *ctx = static_cast<kwip_ctx *>(arg);
    if (ctx == nullptr) {
        RELAY_LOG(RELAY_LOG_ERROR, "%s : Null context", "Padlo_TX_ThreadHandler");
        return;
    }
    pollfd fd{kwip_ctx_get_fd(ctx), POLLIN, 0};
    for (;;) {
        fd.revents = 0;
        if (poll(&fd, 1, 1000) < 0) {
            if (errno == EINTR)
                continue;
            RELAY_LOG(RELAY_LOG_ERROR, "poll: %s\n", strerror(errno));
            return;
        }
        // The 1000 ms wait ran out: start over without taking the locks.
        if (fd.revents == 0)
            continue;
        // The stack's thread sends on the same context: both under the remote-link lock.
        AzurnK7Scope stack;
        // Taken after the K7 mutex, the order APP_BLE_Master_Start and timerCb keep too; the
        // reverse order could deadlock with them. Both are released at the end of each round, so
        // the thread does not hold them while it waits in poll.
        AzurnLocked guard(padloLink.lock);
        const int res = kwip_ctx_process_fd(ctx);
        if (res < 0 && res != -ETIMEDOUT)
            RELAY_LOG(RELAY_LOG_ERROR, "%s:%d kwip_ctx_process_fd: %s\n", "Padlo_TX_ThreadHandler",
                      __LINE__, strerror(-res));
    }
}

// Logs a failed send and hands the result through unchanged.
int send_logged(int res)
{
    if (res < 0)
        RELAY_LOG(RELAY_LOG_WARNING, "kwip_ctx_send: %s\n", strerror(-res));
    return res;
}

} // namespace

// The server comes first because the thread gets its context as argument and would quit on null.
// On -1, APP_BLE_Master_Init leaves the link switched off.
int PadloChannelStart(void)
{
    RELAY_LOG(RELAY_LOG_INFO, "%s: Start kwip server", "APP_BLE_Master_Init");
    drone_kwip_server_create(&server, DRONE_PADLO_SOCKET, server_event_cb, nullptr);
    if (server == nullptr) {
        RELAY_LOG(RELAY_LOG_ERROR, "%s:%d : kwip returned Null tx server context\n",
                  "APP_BLE_Master_Init", __LINE__);
        return -1;
    }
    if (sup_thread_create(&Padlo_TX_Thread_Handle, &Padlo_TX_Thread_Id, kThreadPriority,
                          Padlo_TX_ThreadHandler, server, kThreadStack, "PadloTX") != 0) {
        RELAY_LOG(RELAY_LOG_ERROR, "%s:%d : Failed to create RC_Driver thread",
                  "APP_BLE_Master_Init", __LINE__);
        Padlo_TX_Thread_Handle = nullptr;
        return -1;
    }
    sup_thread_resume(Padlo_TX_Thread_Handle);
    return 0;
}

// Sends an event that is its id alone. Callers such as registerForNotificationsCb already hold
// this lock, so it has to be one that its owner can take again.
int PadloChannelSend(uint32_t id)
{
    AzurnLocked guard(padloLink.lock);
    if (server == nullptr)
        return -ENOTCONN;
    return send_logged(kwip_ctx_send(server, id, ""));
}

// The array bound in the parameter is not enforced by the language, so the caller must make sure
// of the length, as Padlo_TX_cb does.
int PadloChannelSendFrame(const uint8_t frame[DRONE_PADLO_TX_FRAME_SIZE])
{
    AzurnLocked guard(padloLink.lock);
    if (server == nullptr)
        return -ENOTCONN;
    // The bytes go as separate arguments, in the order the format lists them; format and argument
    // list must change together.
    return send_logged(kwip_ctx_send(server, DRONE_PADLO_SERVER_ID_DATA,
                                     DRONE_PADLO_TX_FRAME_FORMAT, frame[0], frame[1], frame[2],
                                     frame[3], frame[4], frame[5], frame[6]));
}
