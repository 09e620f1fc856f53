// Stands in for LE GAP scanning until it is built: each call is recorded and answered 0.
#include "BLE_GAP.h"
#include "bt_hci_le_layers.h"
#include "fake_layers.h"

#include <cstdio>

extern "C" {

uint32_t BLE_GAP_ConfigureScanningDefault(void)
{
    azurn_testing::record_layer_call("BLE_GAP_ConfigureScanningDefault");
    return 0;
}

uint32_t BLE_GAP_StartScanning(void)
{
    azurn_testing::record_layer_call("BLE_GAP_StartScanning");
    return 0;
}

uint32_t BLE_GAP_StopScanning(void)
{
    azurn_testing::record_layer_call("BLE_GAP_StopScanning");
    return 0;
}

void BLE_GAP_ScanModeChangedCb(uint8_t status)
{
    azurn_testing::record_call("BLE_GAP_ScanModeChangedCb 0x%02x", status);
}

void BLE_GAP_ScanningResult_ProcessReport(BLM_BUF *buf)
{
    azurn_testing::record_call("BLE_GAP_ScanningResult_ProcessReport %u", static_cast<unsigned>(buf->b_datalen));
}
}
