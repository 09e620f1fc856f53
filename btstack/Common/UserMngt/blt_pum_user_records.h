/* The user manager's records for the layers below it: its users, its pairing answers, its
 * policy on links and its decision on incoming services. */
#pragma once

#include "bt_hci_service_acceptance.h"
#include "bt_hci_user_link_policy.h"
#include "bt_hci_user_pairing.h"
#include "bt_hci_users.h"

extern "C" {
const BTH_USERS *BLT_PUM_Users(void);
const BTH_USER_PAIRING *BLT_PUM_UserPairing(void);
const BTH_USER_LINK_POLICY *BLT_PUM_UserLinkPolicy(void);
const BTH_SERVICE_ACCEPTANCE *BLT_PUM_ServiceAcceptance(void);
/* The four in force, as the stack's start registers them. */
void BLT_PUM_RegisterUserRecords(void);
}
