// The user manager's record as the tests of the layers below it register it: the pairing
// answers of fake_pairing.h, the peer's LMP features of fake_hci_events.h, the release timer
// recorded as "BLT_PUM_SetReleaseConnOnTimer <user> <ms>" and
// "BLT_PUM_ClearReleaseConnOnTimer <user>"; every other member the user manager's own.
#pragma once

#include "bt_hci_user_policy.h"
#include "scoped_record.h"

namespace azurn_testing
{

const BTH_USER_POLICY *user_policy_tap();
// The same, with the users being stopped and their state of set_l2cap_neighbours().
const BTH_USER_POLICY *l2cap_user_policy();

// Registers policy for the life of the scope.
class ScopedUserPolicy : public ScopedRecord<BTH_USER_POLICY>
{
  public:
    explicit ScopedUserPolicy(const BTH_USER_POLICY *policy = user_policy_tap())
        : ScopedRecord(BtH_RegisterUserPolicy, BtH_UserPolicy, policy)
    {
    }
};

} // namespace azurn_testing
