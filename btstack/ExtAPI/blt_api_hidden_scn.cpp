/*
 * Hands out the one hidden server channel, tracked by the flag BLT_API_ReservedHiddenSCN, and
 * offers reserve, release and allocate to SDP as a table of functions.
 */
#include "blt_api.h"
#include "blt_api_conn_int.h"

#include "azurn_log.h"

extern "C" {

uint32_t BLT_API_IsValidSCN(uint8_t channel)
{
    switch (channel) {
    case 7:
    case 9:
    case 10:
    case 12:
    case 17:
    case BLT_API_HIDDEN_SCN:
        return 1;
    default:
        return 0;
    }
}

uint32_t BLT_API_ReserveHiddenSCN(uint8_t channel)
{
    if (channel != BLT_API_HIDDEN_SCN) {
        OZL_LOG(rt_post, SUP_LOG_ERR, "%s:%d Invalid SCN", __FILE_NAME__, __LINE__);
        return 0;
    }
    if (BLT_API_ReservedHiddenSCN != 0)
        return 0;
    BLT_API_ReservedHiddenSCN = 1;
    return 1;
}

uint32_t BLT_API_FreeHiddenSCN(uint8_t channel)
{
    // Valid channels below the hidden one are refused too, as the flag does not stand for them.
    // Releasing a channel that is not reserved still returns 1.
    if (BLT_API_IsValidSCN(channel) == 0 || channel < BLT_API_HIDDEN_SCN)
        return 0;
    BLT_API_ReservedHiddenSCN = 0;
    return 1;
}

uint16_t BLT_API_AllocHiddenServiceChannelNumber(void)
{
    // 0xFFFF tells the caller that the channel is already taken.
    return BLT_API_ReserveHiddenSCN(BLT_API_HIDDEN_SCN) != 0 ? BLT_API_HIDDEN_SCN : 0xFFFF;
}

const BTS_HIDDEN_CHANNEL BLT_API_HiddenChannel = {
    .reserve = BLT_API_ReserveHiddenSCN,
    .release = BLT_API_FreeHiddenSCN,
    .allocate = BLT_API_AllocHiddenServiceChannelNumber,
};
}
