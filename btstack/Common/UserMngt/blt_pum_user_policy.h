/* The user manager's answers to the layers below it. */
#pragma once

#include "bt_hci_user_policy.h"

extern "C" {
/* The record the stack's start registers with HCI. */
const BTH_USER_POLICY *BLT_PUM_UserPolicy(void);
}
