/* The life of a BR/EDR user's baseband link under BPUM: incoming connections answered after the
 * remote name, new links counted, failed or closed links ending the user's session, and the
 * automatic reconnection of a stored user. */
#pragma once

#include <stdint.h>

#include "blt_pum_user.h"

extern "C" {
/* Ends the user's session; cause is the event or command that ended it. */
void BLT_PUM_User_Disable(BltUser *user, uint32_t cause);
/* The mode-change callback of the links asked to be active before a name request. */
void BLT_PUM_NameReqAfterModeChange_Cb(uint16_t userHandle, uint32_t modeEvent);
/* RAM users whose device has an ACL link. */
uint16_t BLT_PUM_User_Count(void);
/* MBPUM_CMD_ACLCONN_ACCEPTED and MBPUM_CMD_ACLCONN_REJECTED: 1 handled, 0 another id. */
uint32_t BLT_PUM_AclConnCommand(uint32_t msgId, uint32_t param);
}
