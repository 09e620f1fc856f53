/*
 * Dispatches the messages posted to BAPI: data, credits and disconnects act on a connection entry,
 * and the query messages go on to BLT_API_QueryStep.
 */
#include "blt_api.h"
#include "blt_api_conn_int.h"

#include "azurn_log.h"
#include "azurn_msgs.h"
#include "bt_rfcomm.h"
#include "tqmx/msg_names.h"

extern "C" void BLT_API_Main(uint32_t msgId, uint32_t param)
{
    // Write messages are left out of the trace, as BLT_API_Write posts one for each chunk.
    if (msgId != MBAPI_CMD_WRITEDATA) {
        OZL_LOG(rt_post, SUP_LOG_DEBUG, "AzurnAPI");
        if (const char *name = TQMX_GetMsgString(msgId)) {
            OZL_LOG(rt_post, SUP_LOG_DEBUG, "APP_OSMSG: MSG=%s[%d]/PRM=[%d]", name, msgId, param);
        } else {
            // An id without a name is logged as a binary pair of id and parameter.
            const uint32_t record[2] = {msgId, param};
            OZL_LOG_BIN(rt_post, SUP_LOG_DEBUG, 0, record, sizeof record);
        }
    }
    switch (msgId) {
    case MBAPI_CMD_REGISTER_RFCOMM_UL:
    case MBAPI_CMD_CONNECT:
        OZL_LOG(rt_post, SUP_LOG_WARN, "%s:%d Deprecated", __FILE_NAME__, __LINE__);
        break;
    case MBAPI_CMD_DISCONNECT:
        // param indexes the table directly, so the handle is checked first.
        if (BLT_API_CheckHandle(static_cast<int32_t>(param)))
            BtR_API_Close(BLMAPIConnections[param].btrConn);
        break;
    case MBAPI_CMD_WRITEDATA:
        BLT_API_WriteStep(param);
        break;
    case MBAPI_CMD_SENDCREDITS:
        BLT_API_SendCreditsStep(param);
        break;
    case MBAPI_CMD_INQUIRY:
    case MBAPI_CMD_STARTUSER:
    case MBAPI_CMD_REMNAMEREQ:
    case MBAPI_CMD_SETLOCALNAME:
    case MBAPI_CMD_READCLOCK:
    case MBAPI_CMD_READCLOCKOFFSET:
        BLT_API_QueryStep(msgId, param);
        break;
    default:
        break;
    }
}
