// The user manager's records as the tests of the layers below it register them: its own, or
// with the tests' answers in place of some members (tested_user_manager()).
#pragma once

#include "bt_hci_service_acceptance.h"
#include "bt_hci_user_link_policy.h"
#include "bt_hci_user_pairing.h"
#include "bt_hci_users.h"
#include "scoped_record.h"

namespace azurn_testing
{

// One record of each; a null one leaves its layer the idle record.
struct UserManagerRecords {
    const BTH_USERS *users;
    const BTH_USER_PAIRING *pairing;
    const BTH_USER_LINK_POLICY *linkPolicy;
    const BTH_SERVICE_ACCEPTANCE *services;
};

// The user manager's own four.
UserManagerRecords own_user_manager();
// Its own but for the peer's LMP features of fake_hci_events.h, the pairing answers and the
// automatic role switch of fake_pairing.h, and the release timer recorded as
// "BLT_PUM_SetReleaseConnOnTimer <user> <ms>" and "BLT_PUM_ClearReleaseConnOnTimer <user>".
UserManagerRecords tested_user_manager();
// The same, with the users being stopped and their state of set_l2cap_neighbours().
UserManagerRecords l2cap_user_manager();
// None: every layer below has the idle records.
UserManagerRecords no_user_manager();

// Registers the four for the life of the scope.
class ScopedUserManager
{
  public:
    explicit ScopedUserManager(const UserManagerRecords &records = tested_user_manager());

  private:
    ScopedRecord<BTH_USERS> users_;
    ScopedRecord<BTH_USER_PAIRING> pairing_;
    ScopedRecord<BTH_USER_LINK_POLICY> linkPolicy_;
    ScopedRecord<BTH_SERVICE_ACCEPTANCE> services_;
};

} // namespace azurn_testing
