/* Calls of the HCI security and link handling into the user manager and L2CAP, as this layer
 * makes them. */
#pragma once

#include <stdint.h>

#include "blt_pum.h"
#include "blt_pum_user.h"
#include "bt_l2cap_service.h"

extern "C" {
/* Restarts the user's release-connection timer. */
void BLT_PUM_SetReleaseConnOnTimer(uint16_t user, uint64_t milliseconds);
}
