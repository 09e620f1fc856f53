/* The Security Manager's security outcomes to the GATT client, which registers this record at
 * its init; before, the idle record has nobody waiting for them. */
#pragma once

#include <stdint.h>

extern "C" {

typedef struct BLE_SM_GATT_CLIENT {
    /* A security outcome on the link (connection index; 1 secured, 0 pairing failed), called
     * without the slot's mutex (idle: nothing). */
    void (*securityEvent)(uint32_t connIdx, uint32_t success);
} BLE_SM_GATT_CLIENT;

void BLE_SM_RegisterGattClient(const BLE_SM_GATT_CLIENT *client); /* NULL removes */
/* In force; BLE_SM_IdleGattClient when none is. */
const BLE_SM_GATT_CLIENT *BLE_SM_GattClient(void);
extern const BLE_SM_GATT_CLIENT BLE_SM_IdleGattClient;
/* The outcome to the client in force. */
void BLE_SM_TellGattClient(uint32_t connIdx, uint32_t success);
}
