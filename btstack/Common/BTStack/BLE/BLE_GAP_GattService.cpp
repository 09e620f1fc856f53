/*
 * Supplies the idle GATT service record, whose two setters just answer 1, and the calls that
 * register and return the record in force.
 */
#include "BLE_GAP_GattService.h"

#include "azurn_record.h"

extern "C" const BLE_GAP_GATT_SERVICE BLE_GAP_IdleGattService = {
    [](const char *) { return 1u; },
    [](uint16_t) { return 1u; },
};

AZURN_RECORD_CALLS(BLE_GAP_GATT_SERVICE, BLE_GAP_RegisterGattService, BLE_GAP_GattService,
                   BLE_GAP_IdleGattService)
