// Stands in for the BR/EDR channel calls SDP makes until L2CAP's channels are built: no channel
// opens, nothing is sent.
#include "bt_sdp_layers.h"

extern "C" {

uint8_t BtL_SP_ForceConnect(const uint8_t *, uint16_t, const void *, const void *, const void *)
{
    return 0xFF;
}

void BtL_SP_Disconnect(uint8_t) {}

uint32_t BtL_SP_Write(uint8_t, uint16_t, uint8_t *)
{
    return 2;
}

uint32_t BtL_SP_IsL2CAPreadyToSend(uint8_t)
{
    return 0;
}

void BtL_SP_Read(uint8_t, uint16_t, uint8_t *) {}

uint16_t BtL_SP_GetRole(uint8_t)
{
    return 0;
}

const uint8_t *BtL_SP_GetRemBdaddr(uint8_t)
{
    return nullptr;
}
}
