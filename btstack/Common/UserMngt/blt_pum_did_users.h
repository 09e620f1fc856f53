/* The user manager's side of device identification: the users record it registers at the
 * stack's start (blm_did_users.h), and the identification stored in a RAM user. */
#pragma once

#include "blm_did.h"
#include "blm_did_users.h"
#include "blt_pum_user.h"

extern "C" {
/* The record the start registers. */
const BLM_DID_USERS *BLT_PUM_DidUsers(void);
/* The user's model id and behaviour become the device entry's, and the user is identified. */
void BLM_DID_StoreBehavior(BltUser *user, const BLM_DID_DEVICE_T *device);
}
