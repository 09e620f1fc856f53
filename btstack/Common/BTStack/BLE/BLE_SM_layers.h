/* Calls of the Security Manager into the LE credit-based channels and the GATT client, as
 * this layer makes them. */
#pragma once

#include <stdint.h>

extern "C" {
/* The security of the LE connection of the handle changed: waiting channels resume. */
void BtL_LECBFC_SecurityEvent(uint16_t connHandle);
/* A security outcome on the link (1 secured, 0 pairing failed). */
void BLP_GATT_Client_SecurityEvent(uint32_t connIdx, uint32_t success);
}
