/*
 * Opens and closes the Wi-Fi link to the controller and keeps its commands, mailbox thread and BLE
 * part together in one context. NETWORK_New builds the parts, and NETWORK_Start opens the link at
 * once if the options give a host address; later starts and stops arrive as ids in the mailbox,
 * handled one after another by its thread. A disconnection found by QXNetwork is posted to that
 * mailbox too, so the link is not torn down inside the library's callback. Opening and closing
 * hold the context's mutex and move link_state between ready and running. NETWORK_Stop belongs
 * before NETWORK_Delete.
 */
#include "network.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "app_log.h"
#include "behaviour.h"
#include "commands.h"
#include "network_ble.h"
#include "ozl/sup_time.h"

#define NETWORK_STACK_SIZE 16384
#define NETWORK_LINK_PARAMETER 3
#define NETWORK_BUFFER_ID_COUNT 32
// 20 ms between sends allows at most 50 a second.
#define NETWORK_MIN_TIME_BETWEEN_SENDS_MS 20
#define COMMANDS_MESSAGE_STOP_ALL_ANIMATIONS 135

namespace
{

/* The link's threads and managers, from a start that got at least that far. */
void release_link(NETWORK_context_t *context)
{
    // The network manager was created on top of the link manager, so it goes first.
    QXNETWORK_Manager_Delete(&context->network_manager);
    QXNETWORKAL_Manager_Delete(&context->link_manager);
}

// Builds the link from the bottom up: Wi-Fi link manager, network manager, then the two threads.
// On failure it ends the threads it made but leaves the managers in the context, where the caller
// releases them with release_link.
int open_link(NETWORK_context_t *context, const QXNETWORK_IOBufferParam_t *sent,
              const QXNETWORK_IOBufferParam_t *received)
{
    eQXNETWORKAL_ERROR link_error = QXNETWORKAL_OK;
    context->link_manager = QXNETWORKAL_Manager_New(&link_error);
    if (context->link_manager != nullptr && link_error == QXNETWORKAL_OK)
        link_error = QXNETWORKAL_Manager_InitWifiNetwork(
            context->link_manager, context->link_address, context->sending_port,
            context->receiving_port, context->link_parameter);
    if (context->link_manager == nullptr || link_error != QXNETWORKAL_OK) {
        APP_LOG(NETWORK, SUP_LOG_ERR, "Can't initialize QXNetworkAL manager (%s)",
                QXNETWORKAL_Error_ToString(link_error));
        return NETWORK_ERROR_LINK;
    }
    context->link_manager->buffer_id_count = NETWORK_BUFFER_ID_COUNT;

    APP_LOG(NETWORK, SUP_LOG_INFO, "call QXNETWORK_Manager_New");
    eQXNETWORK_ERROR error = QXNETWORK_OK;
    // The context passed here comes back as the argument of NETWORK_OnDisconnect.
    context->network_manager = QXNETWORK_Manager_New(context->link_manager, 2, sent, 3, received,
                                                     -1, NETWORK_OnDisconnect, context, &error);
    if (context->network_manager == nullptr || error != QXNETWORK_OK) {
        APP_LOG(NETWORK, SUP_LOG_ERR, "Can't initialize QXNetwork manager (%s)",
                QXNETWORK_Error_ToString(error));
        return NETWORK_ERROR_MANAGER;
    }
    QXNETWORK_Manager_SetMinimumTimeBetweenSends(context->network_manager,
                                                 NETWORK_MIN_TIME_BETWEEN_SENDS_MS);

    // Both threads are created suspended and resumed only once both exist, so a failure of the
    // second never leaves the first running on a manager about to be deleted.
    sup_thread_handle send = nullptr, recv = nullptr;
    bool sending =
        sup_thread_create(&send, &context->send_thread, 0, QXNETWORK_Manager_SendingThreadRun,
                          context->network_manager, NETWORK_STACK_SIZE, "QXNtwkSend") == 0;
    bool receiving =
        sup_thread_create(&recv, &context->recv_thread, 0, QXNETWORK_Manager_ReceivingThreadRun,
                          context->network_manager, NETWORK_STACK_SIZE, "QXNtwkRecv") == 0;
    if (!sending || !receiving) {
        /* A created thread never resumed still has to be ended before its manager goes. */
        QXNETWORK_Manager_Stop(context->network_manager);
        // The stop has already been requested, so the resumed thread runs to its end and the
        // delete can collect it.
        if (sending) {
            sup_thread_resume(send);
            sup_thread_delete(send);
        }
        if (receiving) {
            sup_thread_resume(recv);
            sup_thread_delete(recv);
        }
        return NETWORK_ERROR_LINK_THREADS;
    }
    sup_thread_resume(send);
    sup_thread_resume(recv);
    return NETWORK_OK;
}

} // namespace

extern "C" {

// Posts one message id without waiting. Anything but 0 means that it was not queued: a full
// mailbox, or no context or mailbox.
int NETWORK_Mailbox_TryPost(NETWORK_context_t *context, int32_t id)
{
    if (context == nullptr || context->mailbox == nullptr)
        return -1;
    return sup_mbox2_tryput(context->mailbox, &id);
}

// Each step runs only while result is still NETWORK_OK, so the first failure skips the rest and is
// the one reported. A partly built context is still returned, for NETWORK_Delete to free, so
// callers must check the error and not just the pointer. Null comes back only when the context
// itself could not be allocated.
NETWORK_context_t *NETWORK_New(project_t *project, commandLine_data_t *options, int *error)
{
    int result = NETWORK_OK;
    auto *context = new (std::nothrow) NETWORK_context_t{};
    if (context == nullptr) {
        result = NETWORK_ERROR_NULL;
    } else {
        context->options = options;
        context->link_parameter = NETWORK_LINK_PARAMETER;
        QXSAL_Mutex_Init(&context->mutex);
        context->mailbox = static_cast<sup_mbox2 *>(calloc(1, sizeof(sup_mbox2)));
        if (context->mailbox == nullptr ||
            sup_mbox2_create(context->mailbox, sizeof(int32_t), NETWORK_MAILBOX_CAPACITY) != 0) {
            APP_LOG(NETWORK, SUP_LOG_ERR, "Could not create Network MessageBox");
            free(context->mailbox);
            // Null marks the mailbox as absent for NETWORK_Mailbox_TryPost and NETWORK_Delete,
            // which would otherwise use freed memory.
            context->mailbox = nullptr;
            result = NETWORK_ERROR_NULL;
        }
    }
    if (result == NETWORK_OK && project != nullptr) {
        // Must be filled in before the commands are created, as they are given the behaviour and
        // settings. Without a project both stay null from the zeroed context.
        context->behaviour = project->behaviour;
        context->settings = project->settings;
        context->project = project;
    }
    if (result == NETWORK_OK) {
        int commands_error = 0;
        context->commands =
            COMMANDS_New(context->behaviour, context, &commands_error, context->settings);
        if (context->commands == nullptr || commands_error != 0)
            result = NETWORK_ERROR;
    }
    if (result == NETWORK_OK) {
        context->link_address = static_cast<char *>(calloc(1, NETWORK_ADDRESS_SIZE));
        if (context->link_address == nullptr)
            result = NETWORK_ERROR_NULL;
    }
    if (result == NETWORK_OK) {
        // Comes after the mailbox, commands and address exist, because the thread starts reading
        // the mailbox as soon as it is resumed.
        if (sup_thread_create(&context->mailbox_handle, &context->mailbox_thread, 0,
                              NETWORK_MessageManager_ThreadHandler, context, NETWORK_STACK_SIZE,
                              "Ntwk msgbox") != 0) {
            APP_LOG(NETWORK, SUP_LOG_ERR, "Error creating Network Message Manager thread");
            // A null handle tells NETWORK_Delete that there is no thread to end.
            context->mailbox_handle = nullptr;
            result = NETWORK_ERROR_THREAD;
        } else {
            sup_thread_resume(context->mailbox_handle);
        }
    }
    if (result == NETWORK_OK && network_BLE_Start(context) != 0)
        result = NETWORK_ERROR_BLE;
    if (error != nullptr)
        *error = result;
    return context;
}

// Opens the link if an address is known, then reports ready to the behaviour. Without options or
// with an empty address no link is opened, and ready is posted all the same; a link that fails to
// open returns its error before the post.
int NETWORK_Start(NETWORK_context_t *context)
{
    if (context == nullptr) {
        APP_LOG(NETWORK, SUP_LOG_ERR, "Null context");
        return NETWORK_ERROR;
    }
    if (context->link_address == nullptr) {
        APP_LOG(NETWORK, SUP_LOG_ERR, "Could not set IP");
        return NETWORK_ERROR;
    }
    const char *address = context->options != nullptr ? context->options->host_address : "";
    snprintf(context->link_address, NETWORK_ADDRESS_SIZE, "%s", address);
    // Set before the link is opened, since NETWORK_Start_Com itself moves the state on to running.
    context->link_state = NETWORK_LINK_READY;
    if (context->link_address[0] != '\0') {
        // The ports are filled in only along with an address, and open_link reads them from the
        // context.
        context->sending_port = NETWORK_SENDING_PORT;
        context->receiving_port = NETWORK_RECEIVING_PORT;
        APP_LOG(NETWORK, SUP_LOG_INFO, "Connecting to %s", context->link_address);
        int ret = NETWORK_Start_Com(context);
        if (ret != 0) {
            APP_LOG(NETWORK, SUP_LOG_ERR, "Could not start com");
            return ret;
        }
    }
    NETWORK_Post_Message(context->behaviour, NETWORK_BEHAVIOUR_READY, nullptr, 0);
    return NETWORK_OK;
}

// Opens the link and starts the commands on it. The mutex is held from the state check to the end,
// so a second start or a stop from another thread waits and then sees the final state.
int NETWORK_Start_Com(NETWORK_context_t *context)
{
    APP_LOG(NETWORK, SUP_LOG_INFO, "NETWORK_Start_Com");
    if (context == nullptr) {
        APP_LOG(NETWORK, SUP_LOG_ERR, "Context error");
        return NETWORK_ERROR;
    }
    QXSAL_Mutex_Lock(&context->mutex);
    if (context->link_state == NETWORK_LINK_RUNNING) {
        APP_LOG(NETWORK, SUP_LOG_ERR, "Com already running");
        QXSAL_Mutex_Unlock(&context->mutex);
        return NETWORK_ERROR;
    }
    int32_t sent_count = 0, received_count = 0;
    // Both arrays are needed only while the managers are built. They are freed at the end on
    // success and failure alike, and free accepts a null one.
    QXNETWORK_IOBufferParam_t *sent = NETWORK_GetOutputBufferParams(&sent_count);
    QXNETWORK_IOBufferParam_t *received = NETWORK_GetInputBufferParams(&received_count);
    int ret;
    if (sent == nullptr || received == nullptr) {
        APP_LOG(NETWORK, SUP_LOG_ERR, "Failed to get QXNetwork parameters.");
        ret = NETWORK_ERROR_PARAMS;
    } else {
        ret = open_link(context, sent, received);
    }
    if (ret == NETWORK_OK) {
        APP_LOG(NETWORK, SUP_LOG_INFO, "Network stream started");
        // The behaviour hears of the stream only if the commands started; the link counts as
        // running in either case, so that NETWORK_Stop_Com can close it.
        if (COMMANDS_Start(context->commands) == 0)
            NETWORK_Post_Message(context->behaviour, NETWORK_BEHAVIOUR_STREAM_STARTED, nullptr, 0);
        context->link_state = NETWORK_LINK_RUNNING;
    } else {
        // Clears whatever open_link got done. The state is not touched, so another start may try
        // again.
        release_link(context);
    }
    free(sent);
    free(received);
    QXSAL_Mutex_Unlock(&context->mutex);
    return ret;
}

// Takes the link down in the reverse of its opening, under the same mutex. It fails if the link is
// not running, so two stops in a row cannot release the managers twice.
int NETWORK_Stop_Com(NETWORK_context_t *context)
{
    APP_LOG(NETWORK, SUP_LOG_INFO, "NETWORK_Stop_Com");
    if (context == nullptr)
        return NETWORK_ERROR;
    QXSAL_Mutex_Lock(&context->mutex);
    if (context->link_state != NETWORK_LINK_RUNNING) {
        APP_LOG(NETWORK, SUP_LOG_ERR, "Com not started");
        QXSAL_Mutex_Unlock(&context->mutex);
        return NETWORK_ERROR;
    }
    // Posted while the link is still up, so running animations are told to end before the commands
    // go.
    COMMANDS_Post_Message(context->behaviour, COMMANDS_MESSAGE_STOP_ALL_ANIMATIONS, nullptr, 0);
    COMMANDS_Stop(context->commands);
    // Asks both library loops to finish; the deletes below then wait for their threads. Only after
    // that may the socket be closed and the managers freed, because the threads use them to the
    // end.
    QXNETWORK_Manager_Stop(context->network_manager);
    sup_thread_delete(&context->send_thread);
    sup_thread_delete(&context->recv_thread);
    QXNETWORKAL_Manager_CloseWifiNetwork(context->link_manager);
    release_link(context);
    APP_LOG(NETWORK, SUP_LOG_INFO, "Network stream stopped");
    // Back to ready, with address and ports still in the context, so a later start message can
    // reopen the link as it was.
    context->link_state = NETWORK_LINK_READY;
    QXSAL_Mutex_Unlock(&context->mutex);
    return NETWORK_OK;
}

void NETWORK_MessageManager_ThreadHandler(void *arg)
{
    auto *context = static_cast<NETWORK_context_t *>(arg);
    if (context == nullptr) {
        APP_LOG(NETWORK, SUP_LOG_ERR, "Null context");
        return;
    }
    for (;;) {
        int32_t id = 0;
        if (sup_mbox2_get(context->mailbox, &id) != 0) {
            APP_LOG(NETWORK, SUP_LOG_ERR, "Error reading mbox");
            // Without the pause, a mailbox that keeps failing would make this loop spin and flood
            // the log.
            sup_thread_delay(100);
            continue;
        }
        switch (id) {
        case NETWORK_MESSAGE_STOP_COM:
            APP_LOG(NETWORK, SUP_LOG_INFO, "%s:%d NETWORK_MESSAGE_STOP_COM", __func__, __LINE__);
            // NETWORK_Stop_Com checks the state again under the mutex. Asking here first lets a
            // repeated stop message pass quietly instead of logging an error.
            if (context->link_state == NETWORK_LINK_RUNNING)
                NETWORK_Stop_Com(context);
            break;
        // A start while running means a restart: stop, then start. If the stop fails, the start is
        // dropped, as the old link still holds the managers and threads.
        case NETWORK_MESSAGE_START_COM: {
            APP_LOG(NETWORK, SUP_LOG_INFO, "%s:%d NETWORK_MESSAGE_START_COM", __func__, __LINE__);
            bool stopped = true;
            if (context->link_state == NETWORK_LINK_RUNNING) {
                APP_LOG(NETWORK, SUP_LOG_INFO,
                        "%s:%d Network already started. Stoping and restarting it.", __func__,
                        __LINE__);
                if (NETWORK_Stop_Com(context) != 0) {
                    APP_LOG(NETWORK, SUP_LOG_ERR, "%s:%d Failed to stop com", __func__, __LINE__);
                    stopped = false;
                }
            }
            if (stopped)
                NETWORK_Start_Com(context);
            break;
        }
        case NETWORK_SEND_BLE_DISCONNECTION_REQ:
            APP_LOG(NETWORK, SUP_LOG_INFO, "%s:%d NETWORK_SEND_BLE_DISCONNECTION_REQ", __func__,
                    __LINE__);
            network_BLE_request_BLERelay_disconnection(context);
            break;
        case NETWORK_SEND_BLE_DISCOVERABLE:
            APP_LOG(NETWORK, SUP_LOG_INFO, "%s:%d NETWORK_SEND_BLE_DISCOVERABLE", __func__,
                    __LINE__);
            network_BLE_request_BLERelay_discoverable(context);
            break;
        case NETWORK_MESSAGE_ABORT:
            break;
        default:
            APP_LOG(NETWORK, SUP_LOG_ERR, "%s:%d Unknown message : %d", __func__, __LINE__, id);
            break;
        }
        sup_thread_delay(1);
        // Tested after the switch, because a break inside it leaves only the switch and not the
        // loop. Messages queued behind the abort stay unread.
        if (id == NETWORK_MESSAGE_ABORT)
            break;
    }
}

// Called by QXNetwork with the context given at creation. It only posts and requests: closing the
// link here would delete the manager that is making this call.
void NETWORK_OnDisconnect(QXNETWORK_Manager_t *, QXNETWORKAL_Manager_t *, void *arg)
{
    APP_LOG(NETWORK, SUP_LOG_INFO, "Network disconnection detected (callback from QXNetwork)");
    auto *context = static_cast<NETWORK_context_t *>(arg);
    if (context == nullptr) {
        APP_LOG(NETWORK, SUP_LOG_ERR, "NULL parameter");
        return;
    }
    // Does not wait on a full mailbox; the BLE requests and the message to the behaviour still
    // follow when the stop could not be queued.
    if (NETWORK_Mailbox_TryPost(context, NETWORK_MESSAGE_STOP_COM) != 0)
        APP_LOG(NETWORK, SUP_LOG_ERR, "NETWORK mailbox full - Failed to request network stop com");
    network_BLE_request_BLE_disconnection(context);
    network_BLE_request_BLE_discoverable(context);
    NETWORK_Post_Message(context->behaviour, NETWORK_BEHAVIOUR_DISCONNECTED, nullptr, 0);
}

// Closes the link on the caller's thread, not through the mailbox. A null context or an idle link
// is fine, and a failed stop is logged while the result stays NETWORK_OK.
int NETWORK_Stop(NETWORK_context_t *context)
{
    if (context == nullptr)
        return NETWORK_OK;
    if (context->link_state == NETWORK_LINK_RUNNING && NETWORK_Stop_Com(context) != 0)
        APP_LOG(NETWORK, SUP_LOG_ERR, "Failed to request network stop com");
    return NETWORK_OK;
}

// Frees a context, including one that NETWORK_New left half built, and clears the caller's
// pointer. It does not close a running link or release its managers, so NETWORK_Stop has to come
// first.
void NETWORK_Delete(NETWORK_context_t **pointer)
{
    if (pointer == nullptr || *pointer == nullptr)
        return;
    NETWORK_context_t *context = *pointer;
    if (context->mailbox_handle != nullptr) {
        /* The thread keeps emptying its mailbox, so the abort always finds room in the end. */
        bool reported = false;
        // Tries again every millisecond until the abort is queued, logging the full mailbox only
        // once.
        while (NETWORK_Mailbox_TryPost(context, NETWORK_MESSAGE_ABORT) != 0) {
            if (!reported)
                APP_LOG(NETWORK, SUP_LOG_ERR,
                        "NETWORK mailbox full - Failed to request network abort");
            reported = true;
            sup_thread_delay(1);
        }
        // Waits for the thread to end. It may still be working through earlier messages that use
        // the commands, mutex and mailbox, so those are freed only afterwards.
        sup_thread_delete(context->mailbox_handle);
    }
    // After the join: the mailbox thread sends on the control channel until it ends.
    network_BLE_Delete(context);
    // Null when its creation failed in NETWORK_New.
    if (context->mailbox != nullptr) {
        sup_mbox2_destroy(context->mailbox);
        free(context->mailbox);
    }
    COMMANDS_Delete(&context->commands);
    QXSAL_Mutex_Destroy(&context->mutex);
    free(context->link_address);
    delete context;
    *pointer = nullptr;
}

} // extern "C"
