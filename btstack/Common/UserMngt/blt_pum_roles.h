/* The role-switch policy of BPUM: after role reports, failed switches, the end of audio links
 * and disconnections it asks peers for a switch that makes the local side master. The role
 * state of a user is roleSwitch[0] (attempts since the last reset) and roleSwitch[1] (a switch
 * under way). */
#pragma once

#include <stdint.h>

#include "blt_pum_user.h"

extern "C" {
/* The role events of class BT: 1 handled, 0 another id. */
uint32_t BLT_PUM_RoleEvent(uint32_t msgId, uint32_t param);
uint32_t BLT_PUM_Main_EVT_BT_Audio_Process(uint32_t msgId, uint32_t param);
uint32_t BLT_PUM_IsRoleSwitchPossible(BltUser *user);
void BLT_PUM_CheckRoleSwitch(BltUser *user);
/* roleReport: 1 after a report that the local side is slave, 0 after a failed switch. */
void BLT_PUM_ManageRoleSlave(BltUser *user, uint32_t roleReport);
void BLT_PUM_ManageRoleMaster(BltUser *user);
/* Timer callback (msg 0 when called directly): the switch that makes the local side master. */
void BLT_PUM_DelayedRS_cb(uint32_t msg, uint32_t userHandle);
void BLT_PUM_SetRemoteRoleSlave_cb(uint16_t userHandle, uint32_t modeEvent);
void BLT_PUM_SetRemoteRoleMaster_cb(uint16_t userHandle, uint32_t modeEvent);
/* On the application's request: the local side master of that link; the peer master of the
 * only link. */
void BLT_PUM_SetRemoteRoleSlave(uint32_t userHandle);
void BLT_PUM_SetRemoteRoleMaster(uint32_t userHandle);
void BLT_PUM_ResetRoleSwitchRetry(void);
/* The review after a disconnection on a controller that needs it. */
void BLT_PUM_ManageACLDisconn(void);
void BLT_PUM_SetRemoteMasterIfNeeded(BltUser *user, uint32_t flag);
}
