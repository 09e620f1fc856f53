// The GATT client's record of the Security Manager.
#include "BLE_SM_GattClient.h"

#include "azurn_record.h"

AZURN_RECORD_CALLS(BLE_SM_GATT_CLIENT, BLE_SM_RegisterGattClient, BLE_SM_GattClient)

extern "C" void BLE_SM_TellGattClient(uint32_t connIdx, uint32_t success)
{
    if (const BLE_SM_GATT_CLIENT *c = BLE_SM_GattClient())
        c->securityEvent(connIdx, success);
}
