// The user manager's record in force.
#include "bt_hci_user_policy.h"

#include "azurn_record.h"

AZURN_RECORD_CALLS(BTH_USER_POLICY, BtH_RegisterUserPolicy, BtH_UserPolicy)
