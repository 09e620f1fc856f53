// Taps L2CAP's hand-over to ATT: in the binaries linked with --wrap=Bt_ATT_DataCb each PDU is
// recorded as a delivery instead of reaching ATT.
#include "blm_buf.h"
#include "fake_layers.h"

extern "C" void __wrap_Bt_ATT_DataCb(uint16_t connIdx, BLM_BUF *buf)
{
    azurn_testing::record_delivery("Bt_ATT_DataCb", connIdx, buf);
}
