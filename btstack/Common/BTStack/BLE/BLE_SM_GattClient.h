/* The Security Manager's security outcomes to the GATT client, which registers this record at
 * its init. */
#pragma once

#include <stdint.h>

/* A security outcome on a link. */
#define BLE_SM_NOT_SECURED 0u
#define BLE_SM_SECURED 1u

extern "C" {

typedef struct BLE_SM_GATT_CLIENT {
    /* A security outcome on the link (connection index; BLE_SM_SECURED or
     * BLE_SM_NOT_SECURED), called without the slot's mutex. */
    void (*securityEvent)(uint32_t connIdx, uint32_t success);
} BLE_SM_GATT_CLIENT;

void BLE_SM_RegisterGattClient(const BLE_SM_GATT_CLIENT *client); /* NULL removes */
const BLE_SM_GATT_CLIENT *BLE_SM_GattClient(void);                /* in force, NULL if none */
/* The outcome to the client in force; none registered: nobody waits for it. */
void BLE_SM_TellGattClient(uint32_t connIdx, uint32_t success);
}
