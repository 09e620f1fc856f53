#include "BLE_GAP_GattService.h"

#include "azurn_record.h"

AZURN_RECORD_CALLS(BLE_GAP_GATT_SERVICE, BLE_GAP_RegisterGattService, BLE_GAP_GattService)
