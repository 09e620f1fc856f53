/* BR/EDR pairing under BPUM: one pairing at a time is supervised, for at most 60 s; the
 * controller's pairing steps are answered at once or after the applications' answer, and a new
 * link key is kept in the user's record and the paired-user store (at most 5). No key, PIN or
 * passkey is ever written to a log. */
#pragma once

#include <stdint.h>

#include "blt_pum_authentify.h"
#include "blt_pum_user.h"

#define BLT_PUM_PAIRING_NONE 0u
#define BLT_PUM_PAIRING_ASKED 2u    /* the applications are asked */
#define BLT_PUM_PAIRING_ANSWERED 3u /* their answer went to the controller */
#define BLT_PUM_PAIRING_REJECTED 4u /* rejected or timed out */
#define BLT_PUM_PAIRING_FAILED 5u
#define BLT_PUM_PAIRING_DONE 6u
#define BLT_PUM_PAIRING_REQUIRED 7u /* asked at the user's start */

#define BLT_PUM_PAIRING_TIMEOUT_MS 60000u

extern "C" {
/* The user whose pairing is supervised, 0xFFFF for none. */
extern uint16_t BLTPUMPairingUser;

/* SUP_MSG_START (param: user): 1 supervised, 0 another one is; SUP_MSG_END (param 0 success,
 * 1 failure) and SUP_MSG_TIMER_ONESHOT (abort): 0. */
uint32_t BLT_PUM_ManagePINRequest(uint32_t msg, uint32_t param);
/* The same; the reason is the caller's own. */
uint32_t BLT_PUM_ManagePINRequestExt(uint32_t msg, uint32_t param, uint32_t reason);
/* Timer callback: authentication asked again after the peer lost its key. */
void BLT_PUM_DelayedAuthenticationReq_CB(uint32_t msg, uint32_t userHandle);
/* The pairing commands of the applications: 1 handled, 0 another id. */
uint32_t BLT_PUM_PairingCommand(uint32_t msgId, uint32_t param);
/* The controller's pairing events: 1 handled, 0 not (the dispatch goes on by id). */
uint32_t BLT_PUM_Main_EVT_BT_PairingProcess(uint32_t msgId, uint32_t param);
}
