/* Calls of the Security Manager into the GATT client, as this layer makes them. */
#pragma once

#include <stdint.h>

#include "bt_l2cap_lecbfc.h" /* BtL_LECBFC_SecurityEvent */

extern "C" {
/* A security outcome on the link (1 secured, 0 pairing failed). */
void BLP_GATT_Client_SecurityEvent(uint32_t connIdx, uint32_t success);
}
