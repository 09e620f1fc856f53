// The user manager's records with the tests' answers and the release timer recorded.
#include "user_manager_records.h"

#include "blt_pum_user_records.h"
#include "fake_hci_events.h"
#include "fake_pairing.h"
#include "l2cap_neighbours.h"
#include "recorded_calls.h"

#include <string>

namespace
{

// The peer's address is ignored, so the same features answer for each peer. Bits from 64 up give
// 0, since shifting a 64-bit value that far is undefined. With features 0x08, bit 3 gives 1 and
// bit 2 gives 0.
uint32_t has_lmp_feature(const uint8_t *, uint32_t bit)
{
    return bit < 64 ? static_cast<uint32_t>(azurn_testing::peer_lmp_features >> bit & 1) : 0;
}

// Starts from a copy of the real record, so members not replaced here keep the user manager's own
// functions. The L2CAP variant also answers for a user's state and its being stopped, whatever
// user is asked about.
BTH_USERS make_users(bool l2cap_users)
{
    BTH_USERS users = *BLT_PUM_Users();
    users.hasLmpFeature = has_lmp_feature;
    if (l2cap_users) {
        users.isBeingStopped = [](uint16_t) {
            return azurn_testing::l2cap_neighbours().beingStopped;
        };
        users.state = [](uint16_t) { return azurn_testing::l2cap_neighbours().userState; };
    }
    return users;
}

// Built once and handed out by address, so they have to outlive the scopes that register them. The
// replaced members look up their answers when called, which lets a test change an answer after
// registering.
const BTH_USERS kTestedUsers = make_users(false);
const BTH_USERS kL2capUsers = make_users(true);

const BTH_USER_PAIRING kTestedPairing = {
    .localIoCapability = [] { return azurn_testing::pairing_answers().localIoCapability; },
    .remoteIoCapability =
        [](const uint8_t *) { return azurn_testing::pairing_answers().remoteIoCapability; },
};

// The timer functions write a line and start no timer: user 3 with 2000 ms gives
// "BLT_PUM_SetReleaseConnOnTimer 3 2000". The policy question still goes to the real function.
const BTH_USER_LINK_POLICY kRecordingLinkPolicy = {
    .autoRoleSwitchState = []() -> uint32_t {
        return azurn_testing::pairing_answers().autoRoleSwitch;
    },
    .isRoleSwitchPolicyAllowed = BLT_PUM_UserLinkPolicy()->isRoleSwitchPolicyAllowed,
    .setReleaseTimer =
        [](uint16_t user, uint64_t milliseconds) {
            azurn_testing::record_layer_call("BLT_PUM_SetReleaseConnOnTimer " +
                                             std::to_string(user) + " " +
                                             std::to_string(milliseconds));
        },
    .clearReleaseTimer =
        [](uint16_t user) {
            azurn_testing::record_layer_call("BLT_PUM_ClearReleaseConnOnTimer " +
                                             std::to_string(user));
        },
};

} // namespace

namespace azurn_testing
{

UserManagerRecords own_user_manager()
{
    return {BLT_PUM_Users(), BLT_PUM_UserPairing(), BLT_PUM_UserLinkPolicy(),
            BLT_PUM_ServiceAcceptance()};
}

UserManagerRecords tested_user_manager()
{
    return {&kTestedUsers, &kTestedPairing, &kRecordingLinkPolicy, BLT_PUM_ServiceAcceptance()};
}

// Differs from tested_user_manager in the users record alone.
UserManagerRecords l2cap_user_manager()
{
    return {&kL2capUsers, &kTestedPairing, &kRecordingLinkPolicy, BLT_PUM_ServiceAcceptance()};
}

UserManagerRecords no_user_manager()
{
    return {nullptr, nullptr, nullptr, nullptr};
}

ScopedUserManager::ScopedUserManager(const UserManagerRecords &records)
    : users_(BtH_RegisterUsers, BtH_Users, records.users),
      pairing_(BtH_RegisterUserPairing, BtH_UserPairing, records.pairing),
      linkPolicy_(BtH_RegisterUserLinkPolicy, BtH_UserLinkPolicy, records.linkPolicy),
      services_(BtH_RegisterServiceAcceptance, BtH_ServiceAcceptance, records.services)
{
}

} // namespace azurn_testing
