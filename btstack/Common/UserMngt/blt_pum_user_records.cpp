// The user manager's records for the layers below it: its own calls, as they stand.
#include "blt_pum_user_records.h"

#include "blm_user.h"
#include "blt_pum.h"
#include "blt_pum_accept_service.h"
#include "blt_pum_release_timer.h"
#include "blt_pum_user.h"

// Handles cross these records in both directions without conversion, so the lower layers' mark for
// no user has to equal the manager's.
static_assert(BTH_NO_USER == BLM_USER_INVALID_HANDLE);

namespace
{

// Reduces the RAM user to 1 or 0, which keeps the BltUser layout out of the lower layers.
uint32_t has_ram_user(uint16_t user)
{
    return BLM_USER_GetRamUser(user) != nullptr ? 1 : 0;
}

// The mark is lost without notice when the handle has no RAM user.
void mark_disconnect_requested(uint16_t user)
{
    if (BltUser *ram = BLM_USER_GetRamUser(user))
        ram->disconnectRequested = 1;
}

constexpr BTH_USERS kHciUsers = {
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
    .hasLmpFeature = BLT_PUM_HasLMPFeatureByBdAddr,
};

constexpr BTH_USER_PAIRING kPairing = {
    .localIoCapability = BLT_PUM_GetSimplePairingIOcapability,
    .remoteIoCapability = BLT_PUM_GetRemoteSimplePairingIOcapability,
};

constexpr BTH_USER_LINK_POLICY kLinkPolicy = {
    .autoRoleSwitchState = BLT_PUM_GetAutoRoleSwitchState,
    .isRoleSwitchPolicyAllowed = BLT_PUM_IsRoleSwitchPolicyAllowed,
    .setReleaseTimer = BLT_PUM_SetReleaseConnOnTimer,
    .clearReleaseTimer = BLT_PUM_ClearReleaseConnOnTimer,
};

// The lambda captures nothing and so converts to the plain function pointer the record holds.
const BTH_SERVICE_ACCEPTANCE kServices = {
    .accept =
        [](uint32_t serviceClass, uint32_t user, uint8_t lowLayerRef) {
            BLT_PUM_AcceptServiceMngr(serviceClass, user, lowLayerRef);
            // The answer is 1 whatever BLT_PUM_AcceptServiceMngr decides, so a caller can't read
            // the decision from it.
            return 1u;
        },
    .cancel = BLT_PUM_ServiceManagerCancel,
    .name = BLT_PUM_GetAzurnServiceString,
};

} // namespace

extern "C" {

const BTH_USERS *BLT_PUM_Users(void)
{
    return &kHciUsers;
}

const BTH_USER_PAIRING *BLT_PUM_UserPairing(void)
{
    return &kPairing;
}

const BTH_USER_LINK_POLICY *BLT_PUM_UserLinkPolicy(void)
{
    return &kLinkPolicy;
}

const BTH_SERVICE_ACCEPTANCE *BLT_PUM_ServiceAcceptance(void)
{
    return &kServices;
}

// Hands over the same four records that the getters above return. They have static storage, so the
// registered addresses hold for the whole run, and calling this again registers the same
// addresses.
void BLT_PUM_RegisterUserRecords(void)
{
    BtH_RegisterUsers(&kHciUsers);
    BtH_RegisterUserPairing(&kPairing);
    BtH_RegisterUserLinkPolicy(&kLinkPolicy);
    BtH_RegisterServiceAcceptance(&kServices);
}
}
