// Stands in for the ATT bearer until it is built: PDUs are recorded, BR/EDR channels refused.
#include "bt_l2cap_layers.h"
#include "fake_layers.h"

extern "C" {

void Bt_ATT_DataCb(uint16_t connIdx, BLM_BUF *buf)
{
    azurn_testing::record_delivery("Bt_ATT_DataCb", connIdx, buf);
}

uint32_t Bt_ATT_L2CAP_ConnectCB(uint8_t, void **, void **)
{
    return 0;
}
}
