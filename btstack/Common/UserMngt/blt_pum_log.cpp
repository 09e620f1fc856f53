/*
 * Logs a message with its name when TQMX_GetMsgString knows the id, otherwise as two raw 32-bit
 * words.
 */
#include "blt_pum_log.h"

#include "azurn_log.h"
#include "tqmx/msg_names.h"

extern "C" void BLT_PUM_LogMessage(uint32_t msgId, uint32_t param)
{
    if (const char *name = TQMX_GetMsgString(msgId)) {
        OZL_LOG(BT_USERMNGT, SUP_LOG_DEBUG, "APP_OSMSG: MSG=%s[%d]/PRM=[%d]", name, msgId, param);
        return;
    }
    const uint32_t record[2] = {msgId, param};
    OZL_LOG_BIN(BT_USERMNGT, SUP_LOG_DEBUG, 0, record, sizeof record);
}
