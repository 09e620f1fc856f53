// The stack's own calls behind SDP's lower edge.
#include "bt_sdp_lower.h"

#include "azurn_stop.h"
#include "bt_hci_eir.h"
#include "bt_hci_interface.h"
#include "bt_hci_user_policy.h"
#include "bt_sdp_hidden_channel.h"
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

// The user manager's answers; an idle one knows no user.
uint16_t user_from_address(const uint8_t *address)
{
    const BTH_USER_POLICY *users = BtH_UserPolicy();
    return users != nullptr ? users->userFromAddress(address) : BTH_NO_USER;
}

const uint8_t *user_address(uint16_t user)
{
    const BTH_USER_POLICY *users = BtH_UserPolicy();
    return users != nullptr ? users->addressOf(user) : nullptr;
}

uint32_t user_is_started(uint16_t user)
{
    const BTH_USER_POLICY *users = BtH_UserPolicy();
    return users != nullptr ? users->isStarted(user) : 0;
}

uint16_t user_load(const uint8_t *address)
{
    const BTH_USER_POLICY *users = BtH_UserPolicy();
    return users != nullptr ? users->load(address) : BTH_NO_USER;
}

uint32_t user_is_pairing(uint16_t user)
{
    const BTH_USER_POLICY *users = BtH_UserPolicy();
    return users != nullptr ? users->isPairing(user) : 0;
}

uint32_t user_is_being_stopped(uint16_t user)
{
    const BTH_USER_POLICY *users = BtH_UserPolicy();
    return users != nullptr ? users->isBeingStopped(user) : 0;
}

// The connection API's hidden channel; without it none can be had.
uint32_t reserve_hidden(uint8_t channel)
{
    const BTS_HIDDEN_CHANNEL *hidden = BtS_HiddenChannel();
    return hidden != nullptr ? hidden->reserve(channel) : 0;
}

uint32_t free_hidden(uint8_t channel)
{
    const BTS_HIDDEN_CHANNEL *hidden = BtS_HiddenChannel();
    return hidden != nullptr ? hidden->release(channel) : 0;
}

uint16_t alloc_hidden()
{
    const BTS_HIDDEN_CHANNEL *hidden = BtS_HiddenChannel();
    return hidden != nullptr ? hidden->allocate() : 0xFFFF;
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
    user_from_address,
    user_address,
    user_is_started,
    user_load,
    user_is_pairing,
    user_is_being_stopped,
    sniff_mode,
    stack_stopping,
    reserve_hidden,
    free_hidden,
    alloc_hidden,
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
