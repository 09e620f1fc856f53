/*
 * Talks to the BLE relay through a kwip client and turns what the relay reports into work for the
 * network mailbox. One thread polls the client and runs its events under ble->mutex;
 * client_event_cb tracks in relay_state whether a phone is there and, for a new one, fills in the
 * loopback address and posts the start of the link. Outgoing messages pass check_parameters and
 * then send_text, which takes the same mutex. network_BLE_Start has to succeed before anything can
 * be sent, and network_BLE_Delete ends the thread before it frees what the thread uses.
 */
#include "network_ble.h"

#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "app_log.h"
#include "behaviour.h"
#include "flyer/kwip_client.h"
#include "kwip/kwip.h"
#include "network.h"
#include "ozl/ozl_dev.h"

#define NETWORK_BLE_STACK_SIZE 16384
// The longest the thread sleeps before it looks at thread_state again, so a larger value makes
// network_BLE_Delete slower.
#define NETWORK_BLE_WAIT_MS 1000

namespace
{

// Lets callers treat a null network and a network without a BLE part (not started, or already
// deleted) as one case.
network_BLE_context_t *ble_of(NETWORK_context_t *network)
{
    return network != nullptr ? network->ble : nullptr;
}

// Frees the memory only, so the client and the mutex must be destroyed beforehand. Clearing the
// pointer makes a second network_BLE_Delete do nothing.
void free_context(NETWORK_context_t *network)
{
    delete network->ble;
    network->ble = nullptr;
}

// Only posts an id, so the calling thread neither takes ble->mutex nor waits for the relay. Zero
// means that the message was queued, not that the relay has it.
int request(const char *caller, NETWORK_context_t *network, int32_t id, const char *line,
            const char *name)
{
    if (network == nullptr) {
        APP_LOG(NETWORK_BLE, SUP_LOG_ERR, "%s:%d NULL parameter", caller, __LINE__);
        return NETWORK_BLE_ERROR_NULL;
    }
    APP_LOG(NETWORK_BLE, SUP_LOG_INFO, "%s", line);
    if (NETWORK_Mailbox_TryPost(network, id) != 0) {
        APP_LOG(NETWORK_BLE, SUP_LOG_ERR, "%s : Failed to send msg %s", caller, name);
        return NETWORK_BLE_ERROR_MAILBOX;
    }
    return 0;
}

/* Every message carries one text: the name for id 1, empty for the others. */
int send_text(int32_t id, const char *text, NETWORK_context_t *network)
{
    // Nothing is checked here: callers run check_parameters first.
    network_BLE_context_t *ble = network->ble;
    // Keeps the send apart from kwip_ctx_process_fd on the BLE thread. When client_event_cb sends,
    // its thread already holds the mutex and locks it a second time here.
    sup_mutex_lock(&ble->mutex);
    // The text is an argument of "%s", so a percent sign in a name is sent as it is and not read
    // as a format.
    int ret = kwip_ctx_send(ble->kwip, static_cast<uint32_t>(id), "%s", text);
    sup_mutex_unlock(&ble->mutex);
    // Failures arrive as negated errno values, hence the sign change for strerror. The caller gets
    // NETWORK_BLE_ERROR_NULL whatever the cause.
    if (ret < 0) {
        APP_LOG(NETWORK_BLE, SUP_LOG_ERR, "%s:%d: kwip client send: %s", __func__, __LINE__,
                strerror(-ret));
        return NETWORK_BLE_ERROR_NULL;
    }
    return 0;
}

} // namespace

extern "C" {

// Builds context, mutex, client and thread in the order in which they depend on each other. A
// failure undoes the earlier steps in reverse and leaves network->ble null, so a failed start
// needs no network_BLE_Delete.
int network_BLE_Start(NETWORK_context_t *network)
{
    if (network == nullptr) {
        APP_LOG(NETWORK_BLE, SUP_LOG_ERR, "%s:%d NULL parameter", __func__, __LINE__);
        return NETWORK_BLE_ERROR_NULL;
    }
    network->ble = new (std::nothrow) network_BLE_context_t{};
    network_BLE_context_t *ble = network->ble;
    if (ble == nullptr) {
        APP_LOG(NETWORK_BLE, SUP_LOG_ERR, "%s:%d NULL parameter", __func__, __LINE__);
        return NETWORK_BLE_ERROR_ALLOC;
    }
    if (sup_mutex_init(&ble->mutex, 1) != 0) {
        APP_LOG(NETWORK_BLE, SUP_LOG_ERR, "%s:%d Mutex init error", __func__, __LINE__);
        free_context(network);
        return NETWORK_BLE_ERROR_ALLOC;
    }
    /* The client exists before its thread may run. */
    drone_kwip_client_create(&ble->kwip, BLE_PIPE_SOCKET, client_event_cb, network);
    if (ble->kwip == nullptr) {
        APP_LOG(NETWORK_BLE, SUP_LOG_ERR, "drone_kwip_client_create failed");
        sup_mutex_destroy(&ble->mutex);
        free_context(network);
        return NETWORK_BLE_ERROR_NULL;
    }
    APP_LOG(NETWORK_BLE, SUP_LOG_INFO, "%s: create network_BLE thread ", __func__);
    ble->thread_state = NETWORK_BLE_THREAD_IDLE;
    if (sup_thread_create(&ble->handle, &ble->thread, 0, network_BLE_ThreadHandler, network,
                          NETWORK_BLE_STACK_SIZE, "network_BLE") != 0) {
        APP_LOG(NETWORK_BLE, SUP_LOG_ERR, "%s:%d Failed to create network_BLE thread", __func__,
                __LINE__);
        drone_kwip_ctx_destroy(ble->kwip);
        sup_mutex_destroy(&ble->mutex);
        free_context(network);
        return NETWORK_BLE_ERROR_NULL;
    }
    // Set before the thread is resumed, because network_BLE_ThreadHandler returns at once unless
    // it finds RUNNING. Clearing connected here too means that it cannot wipe out the 1 stored by
    // a later CONNECTED event.
    ble->thread_state = NETWORK_BLE_THREAD_RUNNING;
    ble->connected = 0;
    sup_thread_resume(ble->handle);
    return 0;
}

// Loops until thread_state is STOP or poll fails for a reason other than a signal. Both exits
// leave IDLE behind and free nothing: the client and the mutex stay until network_BLE_Delete.
void network_BLE_ThreadHandler(void *arg)
{
    auto *network = static_cast<NETWORK_context_t *>(arg);
    network_BLE_context_t *ble = ble_of(network);
    if (ble == nullptr) {
        APP_LOG(NETWORK_BLE, SUP_LOG_ERR, "%s:%d NULL parameter", __func__, __LINE__);
        return;
    }
    if (ble->thread_state != NETWORK_BLE_THREAD_RUNNING) {
        APP_LOG(NETWORK_BLE, SUP_LOG_ERR, "%s:%d network_BLE thread not started yet", __func__,
                __LINE__);
        return;
    }
    pollfd fd{kwip_ctx_get_fd(ble->kwip), POLLIN, 0};
    for (;;) {
        if (ble->thread_state == NETWORK_BLE_THREAD_STOP) {
            ble->thread_state = NETWORK_BLE_THREAD_IDLE;
            return;
        }
        // Waits without the mutex, so other threads can send while the channel is quiet. A
        // time-out or a signal leads back to the STOP check above.
        int ready = ozl_dev_poll(&fd, 1, NETWORK_BLE_WAIT_MS);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0) {
            APP_LOG(NETWORK_BLE, SUP_LOG_ERR, "%s:%d poll: %s\n", __func__, __LINE__,
                    strerror(errno));
            ble->thread_state = NETWORK_BLE_THREAD_IDLE;
            return;
        }
        if (ready == 0)
            continue;
        sup_mutex_lock(&ble->mutex);
        int ret = kwip_ctx_process_fd(ble->kwip);
        sup_mutex_unlock(&ble->mutex);
        // Errors are logged but do not end the loop, so the client goes on being served; a
        // time-out is not even logged.
        if (ret < 0 && ret != -ETIMEDOUT)
            APP_LOG(NETWORK_BLE, SUP_LOG_ERR, "%s:%d kwip_ctx_process_fd: %s\n", __func__, __LINE__,
                    strerror(-ret));
    }
}

// Runs on the BLE thread with ble->mutex held, so it must not wait for a thread that may be
// blocked in send_text. Work for the mailbox is therefore posted with a call that never blocks.
void client_event_cb(kwip_ctx *, int event, kwip_conn *conn, kwip_msg *msg, void *arg)
{
    auto *network = static_cast<NETWORK_context_t *>(arg);
    network_BLE_context_t *ble = ble_of(network);
    if (ble == nullptr) {
        APP_LOG(NETWORK_BLE, SUP_LOG_ERR, "%s:%d NULL parameter", "client_event_cb", __LINE__);
        return;
    }
    APP_LOG(NETWORK_BLE, SUP_LOG_DEBUG, "%s : event=%d(%s) conn=%p msg=%p", __func__, event,
            kwip_event_str(event), static_cast<void *>(conn), static_cast<void *>(msg));
    switch (event) {
    case KWIP_EVENT_CONNECTED:
        // Has to come before send_command, which refuses to send while connected is 0.
        ble->connected = 1;
        APP_LOG(NETWORK_BLE, SUP_LOG_INFO, "%s : Request BLE state", "BLE_askState");
        // Marks the next report as the answer to the question asked below: a phone found from
        // UNKNOWN starts the link but is not announced as NETWORK_BEHAVIOUR_RECONNECTED.
        ble->relay_state = NETWORK_BLE_RELAY_UNKNOWN;
        send_command(BLE_PIPE_CLIENT_ID_ASK_STATE, network);
        break;
    case KWIP_EVENT_DISCONNECTED:
        // Losing the channel counts as losing the phone, but nothing is posted and the link is not
        // stopped from here.
        ble->connected = 0;
        ble->relay_state = NETWORK_BLE_RELAY_NO_PHONE;
        break;
    case KWIP_EVENT_MSG:
        if (kwip_msg_get_id(msg) == BLE_PIPE_SERVER_ID_CONNECTED) {
            // A repeated report is dropped, so the link is not requested again. From UNKNOWN, the
            // reports connected, connected, disconnected, connected request the link twice and
            // post RECONNECTED once.
            if (ble->relay_state == NETWORK_BLE_RELAY_PHONE) {
                APP_LOG(NETWORK_BLE, SUP_LOG_WARN,
                        "Connection from BLERelay while already connected...");
                break;
            }
            if (ble->relay_state == NETWORK_BLE_RELAY_UNKNOWN) {
                APP_LOG(NETWORK_BLE, SUP_LOG_INFO, "Init from BLERelay : Connected");
            } else {
                APP_LOG(NETWORK_BLE, SUP_LOG_INFO, "Connection from BLERelay...");
                NETWORK_Post_Message(network->behaviour, NETWORK_BEHAVIOUR_RECONNECTED, nullptr, 0);
            }
            ble->relay_state = NETWORK_BLE_RELAY_PHONE;
            network_BLE_connection_callback(network);
        } else if (kwip_msg_get_id(msg) == BLE_PIPE_SERVER_ID_DISCONNECTED) {
            if (ble->relay_state == NETWORK_BLE_RELAY_UNKNOWN)
                APP_LOG(NETWORK_BLE, SUP_LOG_INFO, "Init from BLERelay : Disonnected");
            else if (ble->relay_state == NETWORK_BLE_RELAY_PHONE)
                APP_LOG(NETWORK_BLE, SUP_LOG_INFO, "Disconnection from BLERelay...");
            else
                APP_LOG(NETWORK_BLE, SUP_LOG_WARN,
                        "Disconnection from BLERelay while already disconnected...");
            // Only the state changes, which lets the next connected report through the check
            // above.
            ble->relay_state = NETWORK_BLE_RELAY_NO_PHONE;
        }
        break;
    default:
        APP_LOG(NETWORK_BLE, SUP_LOG_WARN, "Unknown event : %d", event);
        break;
    }
}

// Fills in where the link goes and leaves the start to the mailbox thread, the one allowed to do
// it. Zero means requested, not running.
int network_BLE_connection_callback(NETWORK_context_t *network)
{
    if (network == nullptr) {
        APP_LOG(NETWORK_BLE, SUP_LOG_ERR, "%s:%d NULL parameter", __func__, __LINE__);
        return NETWORK_BLE_ERROR_NULL;
    }
    if (network->link_address == nullptr) {
        APP_LOG(NETWORK_BLE, SUP_LOG_ERR, "%s:%d Could not set IP", __func__, __LINE__);
        return -1;
    }
    // At most 15 of the 16 bytes are written: 9 characters, then 6 zero bytes of padding, so the
    // text is terminated. Address and ports are set before the post so that the mailbox thread
    // finds them when it handles the message.
    strncpy(network->link_address, "127.0.0.1", NETWORK_ADDRESS_SIZE - 1);
    network->sending_port = NETWORK_SENDING_PORT;
    network->receiving_port = NETWORK_RECEIVING_PORT;
    APP_LOG(NETWORK_BLE, SUP_LOG_INFO, "%s : Connecting to %s", __func__, network->link_address);
    if (NETWORK_Mailbox_TryPost(network, NETWORK_MESSAGE_START_COM) != 0) {
        APP_LOG(NETWORK_BLE, SUP_LOG_ERR, "%s : Failed to request network start com", __func__);
        return -1;
    }
    return 0;
}

// Reads connected without the mutex, so the channel can still drop after a zero result and the
// send that follows can fail.
int check_parameters(NETWORK_context_t *network)
{
    network_BLE_context_t *ble = ble_of(network);
    if (ble == nullptr) {
        APP_LOG(NETWORK_BLE, SUP_LOG_ERR, "%s:%d NULL parameter", __func__, __LINE__);
        return NETWORK_BLE_ERROR_NULL;
    }
    if (ble->kwip == nullptr) {
        APP_LOG(NETWORK_BLE, SUP_LOG_ERR, "%s:%d kwip context not initialized", __func__, __LINE__);
        return NETWORK_BLE_ERROR_NULL;
    }
    if (!ble->connected) {
        APP_LOG(NETWORK_BLE, SUP_LOG_ERR, "%s:%d BLE control channel is disconnected", __func__,
                __LINE__);
        return NETWORK_BLE_ERROR_DISCONNECTED;
    }
    return 0;
}

int send_command(int32_t id, NETWORK_context_t *network)
{
    int ret = check_parameters(network);
    if (ret != 0)
        return ret;
    APP_LOG(NETWORK_BLE, SUP_LOG_DEBUG, "%s: try to Send command: %d", __func__, id);
    return send_text(id, "", network);
}

// The result is dropped here and in the similar callbacks below; a failure shows only in the log.
void network_BLE_connectionComplete_callback(NETWORK_context_t *network)
{
    APP_LOG(NETWORK_BLE, SUP_LOG_INFO, "%s : End of connection sequence", __func__);
    send_command(BLE_PIPE_CLIENT_ID_CONNECTION_COMPLETE, network);
}

void network_BLE_notDiscoverable_callback(NETWORK_context_t *network)
{
    APP_LOG(NETWORK_BLE, SUP_LOG_INFO, "%s : End of connection sequence", __func__);
    send_command(BLE_PIPE_CLIENT_ID_NOT_DISCOVERABLE, network);
}

// The channel is checked before the name, so a null name on a disconnected channel gives -998, not
// -997.
int network_BLE_send_friendlyName(const char *name, NETWORK_context_t *network)
{
    int ret = check_parameters(network);
    if (ret != 0)
        return ret;
    if (name == nullptr) {
        APP_LOG(NETWORK_BLE, SUP_LOG_ERR, "%s:%d NULL parameter", __func__, __LINE__);
        return NETWORK_BLE_ERROR_NAME;
    }
    APP_LOG(NETWORK_BLE, SUP_LOG_INFO, "%s : Friendly name received from Controller : %s", __func__,
            name);
    ret = send_text(BLE_PIPE_CLIENT_ID_FRIENDLY_NAME, name, network);
    if (ret == 0)
        APP_LOG(NETWORK_BLE, SUP_LOG_DEBUG, "%s:%d: kwip client fd name sent", __func__, __LINE__);
    return ret;
}

void network_BLE_request_BLERelay_disconnection(NETWORK_context_t *network)
{
    APP_LOG(NETWORK_BLE, SUP_LOG_INFO, "%s : Request BLE Disconnection", __func__);
    send_command(BLE_PIPE_CLIENT_ID_DISCONNECTION_REQ, network);
}

void network_BLE_request_BLERelay_discoverable(NETWORK_context_t *network)
{
    APP_LOG(NETWORK_BLE, SUP_LOG_INFO, "%s : Request BLE Discoverable", __func__);
    send_command(BLE_PIPE_CLIENT_ID_DISCOVERABLE, network);
}

// Does not look at the channel, so it can return 0 while the relay is disconnected.
int network_BLE_request_BLE_disconnection(NETWORK_context_t *network)
{
    return request(__func__, network, NETWORK_SEND_BLE_DISCONNECTION_REQ,
                   "BLE disconnection requested.", "NETWORK_SEND_BLE_DISCONNECTION_REQ");
}

int network_BLE_request_BLE_discoverable(NETWORK_context_t *network)
{
    return request(__func__, network, NETWORK_SEND_BLE_DISCOVERABLE, "BLE discoverable requested.",
                   "NETWORK_SEND_BLE_DISCOVERABLE");
}

// Must not run on the BLE thread, whose end it waits for.
void network_BLE_Delete(NETWORK_context_t *network)
{
    network_BLE_context_t *ble = ble_of(network);
    if (ble == nullptr)
        return;
    APP_LOG(NETWORK_BLE, SUP_LOG_INFO, "%s:Delete network_BLE thread ", __func__);
    // STOP goes first so that the thread leaves its loop; the client and the mutex are destroyed
    // only after it is gone, as it uses both on every wake-up.
    ble->thread_state = NETWORK_BLE_THREAD_STOP;
    sup_thread_delete(ble->handle);
    ble->thread_state = NETWORK_BLE_THREAD_IDLE;
    drone_kwip_ctx_destroy(ble->kwip);
    sup_mutex_destroy(&ble->mutex);
    free_context(network);
}

} // extern "C"
