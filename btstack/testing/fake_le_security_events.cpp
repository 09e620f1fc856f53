// Stands in for the GATT client's security event until it is built: each call is recorded.
#include "BLE_SM_layers.h"
#include "fake_layers.h"

extern "C" {

void BLP_GATT_Client_SecurityEvent(uint32_t connIdx, uint32_t success)
{
    azurn_testing::record_call("BLP_GATT_Client_SecurityEvent %u %u", connIdx, success);
}
}
