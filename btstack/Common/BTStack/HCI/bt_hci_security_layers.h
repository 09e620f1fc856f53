/* Calls of the HCI security and link handling into the user manager and L2CAP, as this layer
 * makes them. */
#pragma once

#include <stdint.h>

extern "C" {
/* The local IO capability of Simple Pairing (0 to 3) and the one remembered for a peer (255
 * when unknown). */
uint8_t BLT_PUM_GetSimplePairingIOcapability(void);
uint8_t BLT_PUM_GetRemoteSimplePairingIOcapability(const uint8_t *address);
/* The automatic role-switch setting (0 off, 1 on, 2 and 5 as the user manager keeps them). */
uint16_t BLT_PUM_GetAutoRoleSwitchState(void);
/* Restarts the user's release-connection timer. */
void BLT_PUM_SetReleaseConnOnTimer(uint16_t user, uint64_t milliseconds);

/* The highest and lowest security levels the registered L2CAP services require. */
uint8_t BtL_GetMaxRequiredSecurityLevel(void);
uint8_t BtL_GetMinRequiredSecurityLevel(void);
/* The result of a security request to the channels of the link that wait for it. */
void BtL_LP_SecurityCfm(void *link, uint32_t result);
}
