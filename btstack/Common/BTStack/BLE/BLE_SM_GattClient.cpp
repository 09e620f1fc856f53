// The GATT client's record of the Security Manager.
#include "BLE_SM_GattClient.h"

#include "azurn_record.h"

// Passes a link's security outcome on to the GATT client's registered record; the idle record's
// callback takes an outcome and does nothing.
extern "C" const BLE_SM_GATT_CLIENT BLE_SM_IdleGattClient = {[](uint32_t, uint32_t) {}};

AZURN_RECORD_CALLS(BLE_SM_GATT_CLIENT, BLE_SM_RegisterGattClient, BLE_SM_GattClient,
                   BLE_SM_IdleGattClient)

extern "C" void BLE_SM_TellGattClient(uint32_t connIdx, uint32_t success)
{
    BLE_SM_GattClient()->securityEvent(connIdx, success);
}
