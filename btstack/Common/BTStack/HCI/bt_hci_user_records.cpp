// The user manager's records of the layers below it in force, and the idle ones.
#include "bt_hci_service_acceptance.h"
#include "bt_hci_user_link_policy.h"
#include "bt_hci_user_pairing.h"
#include "bt_hci_users.h"

#include "azurn_record.h"

namespace
{

// Shared by the idle record's members that take just a user number and answer 0 or 1; members with
// other parameters or result types need a function of their own.
uint32_t no(uint16_t)
{
    return 0;
}

// Serves both the lookup and the load, so with the idle record a load creates no user either. The
// refusal is BTH_NO_USER, as 0 would read as a user.
uint16_t nobody(const uint8_t *)
{
    return BTH_NO_USER;
}

} // namespace

// Designated initializers must follow the order of the members in BTH_USERS. A member left out
// would be a null function pointer, which a caller going through the record would call, so a new
// member needs its entry here.
extern "C" const BTH_USERS BtH_IdleUsers = {
    .userFromAddress = nobody,
    .addressOf = [](uint16_t) -> const uint8_t * { return nullptr; },
    .isBonded = no,
    .isConnected = no,
    .isPairing = no,
    .isBeingStopped = no,
    .state = [](uint16_t) -> uint16_t { return 0xFFFF; },
    .deviceName = [](uint16_t, char *, uint32_t) -> uint16_t { return 0; },
    .hasRamUser = no,
    .markDisconnectRequested = [](uint16_t) {},
    .sniffDisableBits = [](uint16_t) -> uint32_t * { return nullptr; },
    .copyAddress = [](uint16_t, uint8_t *) { return 0u; },
    .isStarted = no,
    .load = nobody,
    .hasLmpFeature = [](const uint8_t *, uint32_t) { return 0u; },
};

AZURN_RECORD_CALLS(BTH_USERS, BtH_RegisterUsers, BtH_Users, BtH_IdleUsers)

extern "C" const BTH_USER_PAIRING BtH_IdleUserPairing = {
    .localIoCapability = []() -> uint8_t { return 1; },
    .remoteIoCapability = [](const uint8_t *) -> uint8_t { return 255; },
};

AZURN_RECORD_CALLS(BTH_USER_PAIRING, BtH_RegisterUserPairing, BtH_UserPairing, BtH_IdleUserPairing)

extern "C" const BTH_USER_LINK_POLICY BtH_IdleUserLinkPolicy = {
    .autoRoleSwitchState = [] { return 0u; },
    .isRoleSwitchPolicyAllowed = [] { return 1u; },
    .setReleaseTimer = [](uint16_t, uint64_t) {},
    .clearReleaseTimer = [](uint16_t) {},
};

AZURN_RECORD_CALLS(BTH_USER_LINK_POLICY, BtH_RegisterUserLinkPolicy, BtH_UserLinkPolicy,
                   BtH_IdleUserLinkPolicy)

extern "C" const BTH_SERVICE_ACCEPTANCE BtH_IdleServiceAcceptance = {
    .accept = [](uint32_t, uint32_t, uint8_t) { return 0u; },
    .cancel = [](uint16_t, uint32_t) {},
    .name = [](uint32_t) { return ""; },
};

// The idle acceptance returns 0 to a request and keeps nothing of it, so a later cancel has
// nothing to undo.
AZURN_RECORD_CALLS(BTH_SERVICE_ACCEPTANCE, BtH_RegisterServiceAcceptance, BtH_ServiceAcceptance,
                   BtH_IdleServiceAcceptance)
