/* Calls of the HCI security and link handling into the user manager and L2CAP, as this layer
 * makes them. */
#pragma once

#include <stdint.h>

#include "blt_pum.h"
#include "bt_l2cap_service.h"

extern "C" {
/* The IO capability of Simple Pairing remembered for a peer (255 when unknown). */
uint8_t BLT_PUM_GetRemoteSimplePairingIOcapability(const uint8_t *address);
/* Restarts the user's release-connection timer. */
void BLT_PUM_SetReleaseConnOnTimer(uint16_t user, uint64_t milliseconds);
}
