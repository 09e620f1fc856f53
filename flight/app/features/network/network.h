/* Network feature: the local QX link to the BLE relay (received buffers 10, 11, 12; sent 15,
 * 14), started and stopped only on the thread "Ntwk msgbox", the commands stream on it, and
 * the BLE control-channel client. */
#pragma once

#include <stdint.h>

#include <atomic>

#include "command_line.h"
#include "ozl/sup_mbox2.h"
#include "ozl/sup_thread.h"
#include "project.h"
#include "qxnetwork/qxnetwork.h"
#include "qxsal/qxsal.h"

#define NETWORK_ADDRESS_SIZE 16
#define NETWORK_SENDING_PORT 4000
#define NETWORK_RECEIVING_PORT 6000
#define NETWORK_MAILBOX_CAPACITY 128

/* Mailbox messages. */
enum {
    NETWORK_MESSAGE_STOP_COM = 7,
    NETWORK_MESSAGE_START_COM = 8,
    NETWORK_MESSAGE_ABORT = 9,
    NETWORK_SEND_BLE_DISCONNECTION_REQ = 10,
    NETWORK_SEND_BLE_DISCOVERABLE = 11,
};

/* Messages to the behaviour, sender network. */
enum {
    NETWORK_BEHAVIOUR_READY = 1,
    NETWORK_BEHAVIOUR_STREAM_STARTED = 2,
    NETWORK_BEHAVIOUR_DISCONNECTED = 3,
    NETWORK_BEHAVIOUR_RECONNECTED = 4,
};

/* Link states. */
enum { NETWORK_LINK_CREATED = 0, NETWORK_LINK_READY = 1, NETWORK_LINK_RUNNING = 2 };

/* Results. */
enum {
    NETWORK_OK = 0,
    NETWORK_ERROR = -1,
    NETWORK_ERROR_NULL = -1000,
    NETWORK_ERROR_THREAD = -999,
    NETWORK_ERROR_BLE = -987,
    NETWORK_ERROR_PARAMS = -992,
    NETWORK_ERROR_LINK = -991,
    NETWORK_ERROR_MANAGER = -990,
    NETWORK_ERROR_LINK_THREADS = -989,
};

struct COMMANDS_context_t;
struct network_BLE_context_t;

extern "C" {

typedef struct NETWORK_context_t {
    commandLine_data_t *options;
    int32_t sending_port;
    int32_t receiving_port;
    char *link_address;
    int32_t link_parameter;
    QXNETWORKAL_Manager_t *link_manager;
    QXNETWORK_Manager_t *network_manager;
    /* Written under mutex; the command senders read it from their own threads. */
    std::atomic<int32_t> link_state;
    sup_mbox2 *mailbox;
    QXSAL_Mutex_t mutex;
    struct SETTINGS_context_t *settings;
    struct BEHAVIOUR_context_t *behaviour;
    struct COMMANDS_context_t *commands;
    struct network_BLE_context_t *ble;
    project_t *project;
    sup_thread mailbox_thread;
    sup_thread_handle mailbox_handle;
    sup_thread send_thread;
    sup_thread recv_thread;
} NETWORK_context_t;

/* The context comes back even with a non-zero error. */
NETWORK_context_t *NETWORK_New(project_t *project, commandLine_data_t *options, int *error);
int NETWORK_Start(NETWORK_context_t *context);
int NETWORK_Stop(NETWORK_context_t *context);
void NETWORK_Delete(NETWORK_context_t **context);

/* Only on the mailbox thread, and in NETWORK_Start / NETWORK_Stop. */
int NETWORK_Start_Com(NETWORK_context_t *context);
int NETWORK_Stop_Com(NETWORK_context_t *context);

void NETWORK_MessageManager_ThreadHandler(void *context);
void NETWORK_OnDisconnect(QXNETWORK_Manager_t *manager, QXNETWORKAL_Manager_t *link, void *context);
/* Never blocks: 0, or non-zero when the mailbox is full or missing. */
int NETWORK_Mailbox_TryPost(NETWORK_context_t *context, int32_t id);

/* Freshly allocated tables (freed by the caller): received 10, 11, 12; sent 15, 14. On
 * allocation failure null, and *count -1. */
QXNETWORK_IOBufferParam_t *NETWORK_GetInputBufferParams(int32_t *count);
QXNETWORK_IOBufferParam_t *NETWORK_GetOutputBufferParams(int32_t *count);

} // extern "C"
