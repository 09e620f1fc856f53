/* The GATT service that mirrors LE GAP's Device Name and Appearance: the GAP service registers
 * one record at its init, and LE GAP hands each new value to the record in force (idle: the
 * value stays with LE GAP alone). */
#pragma once

#include <stdint.h>

extern "C" {

typedef struct BLE_GAP_GATT_SERVICE {
    /* The new Device Name (the service applies its own length limit); 0 when taken (idle: 1). */
    uint32_t (*setDeviceName)(const char *name);
    /* The new Appearance; 0 when taken (idle: 1). */
    uint32_t (*setAppearance)(uint16_t appearance);
} BLE_GAP_GATT_SERVICE;

void BLE_GAP_RegisterGattService(const BLE_GAP_GATT_SERVICE *service); /* NULL removes */
/* In force; BLE_GAP_IdleGattService when none is. */
const BLE_GAP_GATT_SERVICE *BLE_GAP_GattService(void);
extern const BLE_GAP_GATT_SERVICE BLE_GAP_IdleGattService;
}
