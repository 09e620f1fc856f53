// The stack's own calls behind SDP's lower edge.
#include "bt_sdp_lower.h"

#include "azurn_stop.h"
#include "bt_hci_eir.h"
#include "bt_hci_interface.h"
#include "bt_hci_users.h"
#include "bt_sdp_hidden_channel.h"
#include "bt_l2cap_service.h"
#include "ozl/ozl_log.h"

namespace
{

// The table carries settings as an untyped pointer, so callers must pass a BtL_ULsettings.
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

// The answer of the record in force (the user manager's, the connection API's hidden channel).
template <auto InForce, auto Member, typename... A> auto ask(A... args)
{
    // Fetches the record on every call, so one registered or removed later takes effect although
    // kStack is constant.
    return (InForce()->*Member)(args...);
}

template <auto Member, typename... A> auto ask_users(A... args)
{
    return ask<BtH_Users, Member>(args...);
}

template <auto Member, typename... A> auto ask_hidden(A... args)
{
    return ask<BtS_HiddenChannel, Member>(args...);
}

void sniff_mode(const uint8_t *address, uint32_t enable, uint32_t mask)
{
    BtK_CM_EnableSniffMode(address, enable, mask);
}

uint32_t stack_stopping()
{
    return Azurn_Stop_IsStopping() != 0 ? 1 : 0;
}

// Folds the timer's status and its id output into one result, so callers test only for -1.
int32_t set_timer(sup_timer_callback callback, uint32_t delayMs, uint32_t param)
{
    int32_t id = -1;
    if (sup_set_timer(callback, delayMs, param, &id, 0) != 0)
        return -1;
    return id;
}

// Entries are matched to BtS_Lower by position, so both must change together. Several neighbours
// share a signature, such as reserve and release, and swapping them would still compile.
const BtS_Lower kStack = {
    force_connect,
    BtL_SP_Disconnect,
    write,
    BtL_SP_IsL2CAPreadyToSend,
    read,
    BtL_SP_GetOutMTU,
    BtL_SP_GetRole,
    BtL_SP_GetRemBdaddr,
    ask_users<&BTH_USERS::userFromAddress, const uint8_t *>,
    ask_users<&BTH_USERS::addressOf, uint16_t>,
    ask_users<&BTH_USERS::isStarted, uint16_t>,
    ask_users<&BTH_USERS::load, const uint8_t *>,
    ask_users<&BTH_USERS::isPairing, uint16_t>,
    ask_users<&BTH_USERS::isBeingStopped, uint16_t>,
    sniff_mode,
    stack_stopping,
    ask_hidden<&BTS_HIDDEN_CHANNEL::reserve, uint8_t>,
    ask_hidden<&BTS_HIDDEN_CHANNEL::release, uint8_t>,
    ask_hidden<&BTS_HIDDEN_CHANNEL::allocate>,
    BtH_WriteExtendedInquiryResponse,
    set_timer,
    sup_clear_timer,
};

// Starts at the stack's table and is never null, so callers can use the result of BtS_GetLower
// unchecked.
const BtS_Lower *lower = &kStack;

} // namespace

extern "C" {

const BtS_Lower *BtS_GetLower(void)
{
    return lower;
}

// Keeps the pointer, not a copy: the replacement must stay alive until another table is set.
// Callers that saved the earlier table go on using it.
void BtS_SetLower(const BtS_Lower *replacement)
{
    lower = replacement != nullptr ? replacement : &kStack;
}
}
