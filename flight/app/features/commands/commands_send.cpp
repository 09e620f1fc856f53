// The one sending path of the state commands: the link's network manager, under the network
// mutex, only while the link runs.
#include "commands_send.h"

#include "app_log.h"
#include "commands_context.h"
#include "commands_send_frame.h"
#include "network.h"

namespace
{

/* The retry flag travels as the frame's custom value: non-null sends again after a time-out. */
int retry_flag = 1;

} // namespace

int COMMANDS_Not_Generated(const COMMANDS_Sending &how, int error)
{
    APP_LOG(COMMANDS, SUP_LOG_ERR, how.not_generated, error);
    return error;
}

int COMMANDS_Send_Generated(COMMANDS_context_t *context, const COMMANDS_Sending &how,
                            const uint8_t *frame, int32_t length)
{
    int result = COMMANDS_Send(context, how.buffer, frame, length,
                               how.retry ? &retry_flag : nullptr, how.status, 1);
    if (result != 0)
        APP_LOG(COMMANDS, SUP_LOG_ERR, how.not_sent, result);
    return result;
}

extern "C" int COMMANDS_Send(COMMANDS_context_t *context, int32_t buffer_id, const uint8_t *frame,
                             int32_t length, void *retry_value,
                             QXNETWORK_Manager_Callback_t callback, int copy)
{
    if (context == nullptr || context->network == nullptr)
        return COMMANDS_ERROR_NULL;
    NETWORK_context_t *network = context->network;
    QXSAL_Mutex_Lock(&network->mutex);
    if (network->link_state != NETWORK_LINK_RUNNING) {
        QXSAL_Mutex_Unlock(&network->mutex);
        APP_LOG(COMMANDS, SUP_LOG_DEBUG, "Command not sent: Network not started");
        return 0;
    }
    eQXNETWORK_ERROR result = QXNETWORK_Manager_SendData(network->network_manager, buffer_id, frame,
                                                         length, retry_value, callback, copy);
    QXSAL_Mutex_Unlock(&network->mutex);
    if (result != QXNETWORK_OK) {
        APP_LOG(COMMANDS, SUP_LOG_ERR, "Could not send command, QXNetErr = %d (%s)", result,
                QXNETWORK_Error_ToString(result));
        return COMMANDS_ERROR_NULL;
    }
    return 0;
}
