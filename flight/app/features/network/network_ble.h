/* Client of the BLE relay's control channel "@/com/vantor/bleCtrlChnl": learns whether a
 * phone is connected (which starts the local link) and passes the program's requests to the
 * relay. Its thread "network_BLE" runs the channel's events. */
#pragma once

#include <stdint.h>

#include <atomic>

#include "flyer/ble_control_channel.h"
#include "ozl/sup_mutex.h"
#include "ozl/sup_thread.h"

/* Thread states. */
enum { NETWORK_BLE_THREAD_IDLE = 0, NETWORK_BLE_THREAD_RUNNING = 1, NETWORK_BLE_THREAD_STOP = 2 };
/* What the relay last reported. */
enum { NETWORK_BLE_RELAY_UNKNOWN = 0, NETWORK_BLE_RELAY_PHONE = 1, NETWORK_BLE_RELAY_NO_PHONE = 2 };

/* Results. */
enum {
    NETWORK_BLE_ERROR_NULL = -1000,
    NETWORK_BLE_ERROR_ALLOC = -999,
    NETWORK_BLE_ERROR_DISCONNECTED = -998,
    NETWORK_BLE_ERROR_NAME = -997,
    NETWORK_BLE_ERROR_MAILBOX = -996,
};

struct kwip_ctx;
struct kwip_conn;
struct kwip_msg;
struct NETWORK_context_t;

extern "C" {

typedef struct network_BLE_context_t {
    std::atomic<int32_t> thread_state;
    struct kwip_ctx *kwip;
    sup_mutex mutex;                /* recursive: the event callback sends under it */
    std::atomic<int32_t> connected; /* read by the senders outside the mutex */
    int32_t relay_state;
    sup_thread thread;
    sup_thread_handle handle;
} network_BLE_context_t;

int network_BLE_Start(struct NETWORK_context_t *network);
/* Returns within one 1000 ms wait of the thread. */
void network_BLE_Delete(struct NETWORK_context_t *network);
void network_BLE_ThreadHandler(void *network);
void client_event_cb(struct kwip_ctx *kwip, int event, struct kwip_conn *conn, struct kwip_msg *msg,
                     void *network);

int check_parameters(struct NETWORK_context_t *network);
int send_command(int32_t id, struct NETWORK_context_t *network);
int network_BLE_connection_callback(struct NETWORK_context_t *network);

void network_BLE_connectionComplete_callback(struct NETWORK_context_t *network);
void network_BLE_notDiscoverable_callback(struct NETWORK_context_t *network);
int network_BLE_send_friendlyName(const char *name, struct NETWORK_context_t *network);
/* Only on the network mailbox thread. */
void network_BLE_request_BLERelay_disconnection(struct NETWORK_context_t *network);
void network_BLE_request_BLERelay_discoverable(struct NETWORK_context_t *network);
/* Post to the network mailbox, so that the relay is told from its thread. */
int network_BLE_request_BLE_disconnection(struct NETWORK_context_t *network);
int network_BLE_request_BLE_discoverable(struct NETWORK_context_t *network);

} // extern "C"
