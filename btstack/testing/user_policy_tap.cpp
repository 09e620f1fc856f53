// The user manager's record with the tests' answers and the release timer recorded.
#include "user_policy_tap.h"

#include "blt_pum_user_policy.h"
#include "fake_hci_events.h"
#include "fake_pairing.h"
#include "l2cap_neighbours.h"
#include "recorded_calls.h"

#include <string>

namespace
{

uint8_t local_io_capability()
{
    return azurn_testing::pairing_answers().localIoCapability;
}

uint8_t remote_io_capability(const uint8_t *)
{
    return azurn_testing::pairing_answers().remoteIoCapability;
}

uint32_t auto_role_switch_state()
{
    return azurn_testing::pairing_answers().autoRoleSwitch;
}

// The shift happens before the mask: with features 0x08, bit 3 gives 1 and bit 2 gives 0. A bit of
// 64 or more gives 0, because shifting a 64-bit value that far is undefined.
uint32_t has_lmp_feature(const uint8_t *, uint32_t bit)
{
    return bit < 64 ? static_cast<uint32_t>(azurn_testing::peer_lmp_features >> bit & 1) : 0;
}

// No timer starts here; user 3 with 5000 ms only leaves "BLT_PUM_SetReleaseConnOnTimer 3 5000"
// among the recorded calls.
void set_release_timer(uint16_t user, uint64_t milliseconds)
{
    azurn_testing::record_layer_call("BLT_PUM_SetReleaseConnOnTimer " + std::to_string(user) + " " +
                                     std::to_string(milliseconds));
}

void clear_release_timer(uint16_t user)
{
    azurn_testing::record_layer_call("BLT_PUM_ClearReleaseConnOnTimer " + std::to_string(user));
}

uint32_t being_stopped(uint16_t)
{
    return azurn_testing::l2cap_neighbours().beingStopped;
}

uint16_t user_state(uint16_t)
{
    return azurn_testing::l2cap_neighbours().userState;
}

BTH_USER_POLICY make_tap(bool l2cap_users)
{
    // Works on a copy, so the user manager's own record stays unchanged and a member not replaced
    // below keeps its own function.
    BTH_USER_POLICY tap = *BLT_PUM_UserPolicy();
    tap.localIoCapability = local_io_capability;
    tap.remoteIoCapability = remote_io_capability;
    tap.autoRoleSwitchState = auto_role_switch_state;
    tap.hasLmpFeature = has_lmp_feature;
    tap.setReleaseTimer = set_release_timer;
    tap.clearReleaseTimer = clear_release_timer;
    if (l2cap_users) {
        tap.isBeingStopped = being_stopped;
        tap.state = user_state;
    }
    return tap;
}

} // namespace

namespace azurn_testing
{

const BTH_USER_POLICY *user_policy_tap()
{
    // Built on the first call and kept until the program ends, so a registered pointer does not
    // dangle. The replaced functions look up their answers when called, so a test can still change
    // those answers later.
    static const BTH_USER_POLICY tap = make_tap(false);
    return &tap;
}

const BTH_USER_POLICY *l2cap_user_policy()
{
    static const BTH_USER_POLICY tap = make_tap(true);
    return &tap;
}

} // namespace azurn_testing
