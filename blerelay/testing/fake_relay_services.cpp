// Stands in for the relay's remote-controller link until it is built: each call is recorded
// with its arguments.
#include "app_ble_master.h"
#include "fake_layers.h"

#include <string>

using azurn_testing::record_call;

extern "C" {

// Recording doubles of the remote link's entry points: each call puts its own name, and its
// argument where it has one, into the test log and does nothing else, so a test checks the order
// and values of the calls.
void APP_BLE_Master_Init(uint8_t productType)
{
    record_call("APP_BLE_Master_Init %u", productType);
}

// Address must be a zero-terminated string, since it is appended to a std::string; the answer is 1
// whatever it holds.
uint32_t APP_BLE_Master_SetPairedAddress(const char *address)
{
    azurn_testing::record_layer_call(std::string("APP_BLE_Master_SetPairedAddress ") + address);
    return 1;
}

void APP_BLE_Master_Start(void)
{
    record_call("APP_BLE_Master_Start");
}

void APP_BLE_Master_StopScan(void)
{
    record_call("APP_BLE_Master_StopScan");
}

void APP_BLE_Master_RestartScan(void)
{
    record_call("APP_BLE_Master_RestartScan");
}

void APP_BLE_Master_Connection_Evt(uint16_t userHandle)
{
    record_call("APP_BLE_Master_Connection_Evt %u", userHandle);
}

void APP_BLE_Master_Disonnection_Evt(void)
{
    record_call("APP_BLE_Master_Disonnection_Evt");
}

void APP_BLE_Master_UserDeleted_Evt(uint16_t userHandle)
{
    record_call("APP_BLE_Master_UserDeleted_Evt %u", userHandle);
}
}
