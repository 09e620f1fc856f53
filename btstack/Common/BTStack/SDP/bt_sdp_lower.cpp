// The stack's own calls behind SDP's lower edge.
#include "bt_sdp_lower.h"

#include "azurn_stop.h"
#include "blm_user.h"
#include "blt_api.h"
#include "bt_hci_eir.h"
#include "bt_hci_interface.h"
#include "bt_l2cap_service.h"
#include "ozl/ozl_log.h"

namespace
{

uint8_t force_connect(const uint8_t *address, uint16_t psm, const void *settings)
{
    return BtL_SP_ForceConnect(address, psm, static_cast<const BtL_ULsettings *>(settings), nullptr,
                               nullptr);
}

uint32_t write(uint8_t channel, uint16_t length, uint8_t *frame)
{
    return BtL_SP_Write(channel, length, frame);
}

void read(uint8_t channel, uint16_t maximum, uint8_t *buffer)
{
    BtL_SP_Read(channel, maximum, buffer);
}

void sniff_mode(const uint8_t *address, uint32_t enable, uint32_t mask)
{
    BtK_CM_EnableSniffMode(address, enable, mask);
}

uint32_t stack_stopping()
{
    return Azurn_Stop_IsStopping() != 0 ? 1 : 0;
}

int32_t set_timer(sup_timer_callback callback, uint32_t delayMs, uint32_t param)
{
    int32_t id = -1;
    if (sup_set_timer(callback, delayMs, param, &id, 0) != 0)
        return -1;
    return id;
}

const BtS_Lower kStack = {
    force_connect,
    BtL_SP_Disconnect,
    write,
    BtL_SP_IsL2CAPreadyToSend,
    read,
    BtL_SP_GetOutMTU,
    BtL_SP_GetRole,
    BtL_SP_GetRemBdaddr,
    BLM_USER_GetUserFromBDAdd,
    BLM_USER_Get_BDAddr,
    BLM_USER_IsStarted,
    BLM_USER_Load,
    BLM_USER_IsPairing,
    BLM_USER_IsBeingStopped,
    sniff_mode,
    stack_stopping,
    BLT_API_ReserveHiddenSCN,
    BLT_API_FreeHiddenSCN,
    BLT_API_AllocHiddenServiceChannelNumber,
    BtH_WriteExtendedInquiryResponse,
    set_timer,
    sup_clear_timer,
};

const BtS_Lower *lower = &kStack;

} // namespace

extern "C" {

const BtS_Lower *BtS_GetLower(void)
{
    return lower;
}

void BtS_SetLower(const BtS_Lower *replacement)
{
    lower = replacement != nullptr ? replacement : &kStack;
}
}
