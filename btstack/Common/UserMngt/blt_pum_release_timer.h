/* Release of idle ACL links on timer: layers arm a user's release when their use of the link
 * ends; when it fires the link is disconnected unless something still needs it. */
#pragma once

#include <stdint.h>

extern "C" {
/* (Re)arms the user's release after delayMs. */
void BLT_PUM_SetReleaseConnOnTimer(uint16_t user, uint64_t delayMs);
void BLT_PUM_ClearReleaseConnOnTimer(uint16_t user);
/* On at start. */
void BLT_PUM_SetReleaseConnOnTimerEnabled(uint8_t on);
uint8_t BLT_PUM_GetReleaseConnOnTimerEnabled(void);
/* The release timer's callback: (message, user handle). */
void BtK_CM_ReleaseConn_OnTimer(uint32_t msg, uint32_t userHandle);
}
