// Stands in for the parts of L2CAP built later (signalling, link events, enhanced
// retransmission, LE credit-based channels, AMP switch, dumps): each call is recorded.
#include "bt_l2cap_layers.h"
#include "fake_layers.h"

#include <cstdio>

namespace
{

void record(const char *format, unsigned a = 0, unsigned b = 0, unsigned c = 0)
{
    char text[96];
    snprintf(text, sizeof text, format, a, b, c);
    azurn_testing::record_layer_call(text);
}

} // namespace

extern "C" {

void BtL_ERTR_Init(void) {}

void BtL_LECBFC_Init(void) {}

void ManglerInit(void) {}

void BtL_ShowStructs(void)
{
    record("BtL_ShowStructs");
}

uint32_t BtL_AmpSwitch_InitSlot(uint8_t)
{
    return 0;
}

uint32_t BtL_AmpSwitch_Ind_DataTraffic(uint8_t, uint32_t, uint32_t)
{
    return 0;
}

void BtL_Process_Sig_Event(BLM_BUF *buf, uint16_t handle)
{
    azurn_testing::record_delivery("BtL_Process_Sig_Event", handle, buf);
}

void BtL_Treat_FixedChannelConnexion(uint16_t cid, uint16_t handle)
{
    record("BtL_Treat_FixedChannelConnexion %u 0x%04x", cid, handle);
}

void BtL_Process_CO_ERTR_Fragment(uint32_t ok, BLM_BUF *, uint8_t channel, uint32_t last, BTL_CONN *)
{
    record("BtL_Process_CO_ERTR_Fragment %u %u %u", ok, channel, last);
}

void BtL_Process_CO_LECBFC_Fragment(uint32_t ok, BLM_BUF *, uint8_t channel, uint32_t last, BTL_CONN *)
{
    record("BtL_Process_CO_LECBFC_Fragment %u %u %u", ok, channel, last);
}

void BtL_LECBFC_SendPendingLEIframes(uint8_t channel, uint16_t *, BtL_SenderStop *)
{
    record("BtL_LECBFC_SendPendingLEIframes %u", channel);
}
}
