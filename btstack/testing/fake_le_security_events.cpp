// Stands in for the security events of the LE credit-based channels and the GATT client until
// they are built: each call is recorded.
#include "BLE_SM_layers.h"
#include "fake_layers.h"

extern "C" {

void BtL_LECBFC_SecurityEvent(uint16_t connHandle)
{
    azurn_testing::record_call("BtL_LECBFC_SecurityEvent 0x%04x", connHandle);
}

void BLP_GATT_Client_SecurityEvent(uint32_t connIdx, uint32_t success)
{
    azurn_testing::record_call("BLP_GATT_Client_SecurityEvent %u %u", connIdx, success);
}
}
