// Stands in for the LE signalling channel until it is built: PDUs are recorded.
#include "bt_l2cap_layers.h"
#include "fake_layers.h"

extern "C" void BLE_L2CAP_Signaling_DataCb(uint16_t connIdx, BLM_BUF *buf)
{
    azurn_testing::record_delivery("BLE_L2CAP_Signaling_DataCb", connIdx, buf);
}
