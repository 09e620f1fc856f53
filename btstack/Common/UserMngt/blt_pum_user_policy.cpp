// The user manager's record for the layers below it: its own calls, as they stand.
#include "blt_pum_user_policy.h"

#include "blm_user.h"
#include "blt_pum.h"
#include "blt_pum_accept_service.h"
#include "blt_pum_app.h"
#include "blt_pum_release_timer.h"
#include "blt_pum_user.h"

// The calls below hand their user handles to the lower layers unconverted, so both names for no
// user must have the same value; a difference stops the build here.
static_assert(BTH_NO_USER == BLM_USER_INVALID_HANDLE);

namespace
{

// Answers 1 or 0 instead of the pointer, so the lower layers learn that a RAM user exists without
// knowing BltUser.
uint32_t has_ram_user(uint16_t user)
{
    return BLM_USER_GetRamUser(user) != nullptr ? 1 : 0;
}

// A handle without a RAM user is ignored, so the caller need not ask hasRamUser first.
void mark_disconnect_requested(uint16_t user)
{
    if (BltUser *ram = BLM_USER_GetRamUser(user))
        ram->disconnectRequested = 1;
}

// The record is filled at compile time and stays constant, so it is complete before any start-up
// code runs and its address stays valid for the whole run.
constexpr BTH_USER_POLICY kPolicy = {
    .userFromAddress = BLM_USER_GetUserFromBDAdd,
    .addressOf = BLM_USER_Get_BDAddr,
    .isBonded = BLM_USER_IsBonded,
    .isConnected = BLM_USER_IsConnected,
    .isPairing = BLM_USER_IsPairing,
    .isBeingStopped = BLM_USER_IsBeingStopped,
    .state = BLM_USER_GetState,
    .deviceName = BLM_USER_GetDeviceName,
    .hasRamUser = has_ram_user,
    .markDisconnectRequested = mark_disconnect_requested,
    .sniffDisableBits = BLM_USER_GetSniffDisableBits,
    .copyAddress = BLM_USER_GetBDAddr,
    .isStarted = BLM_USER_IsStarted,
    .load = BLM_USER_Load,
    .localIoCapability = BLT_PUM_GetSimplePairingIOcapability,
    .remoteIoCapability = BLT_PUM_GetRemoteSimplePairingIOcapability,
    .hasLmpFeature = BLT_PUM_HasLMPFeatureByBdAddr,
    .autoRoleSwitchState = BLT_PUM_GetAutoRoleSwitchState,
    .isRoleSwitchPolicyAllowed = BLT_PUM_IsRoleSwitchPolicyAllowed,
    .setReleaseTimer = BLT_PUM_SetReleaseConnOnTimer,
    .clearReleaseTimer = BLT_PUM_ClearReleaseConnOnTimer,
    .acceptService = BLT_PUM_AcceptServiceMngr,
    .cancelService = BLT_PUM_ServiceManagerCancel,
    .serviceName = BLT_PUM_GetAzurnServiceString,
    .notify = BLT_PUM_Notify,
};

} // namespace

extern "C" const BTH_USER_POLICY *BLT_PUM_UserPolicy(void)
{
    return &kPolicy;
}
