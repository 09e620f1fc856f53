// Stands in for the Security Manager's protocol until it is built: PDUs are recorded.
#include "bt_l2cap_layers.h"
#include "fake_layers.h"

extern "C" void BLE_SM_DataCb(uint16_t connIdx, BLM_BUF *buf)
{
    azurn_testing::record_delivery("BLE_SM_DataCb", connIdx, buf);
}
