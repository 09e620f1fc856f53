// Stands in for the RFCOMM connection API's hidden server channel until it is built: channel
// 21, reserved at most once.
#include "bt_sdp_layers.h"

namespace
{
bool reserved;
}

extern "C" {

uint32_t BLT_API_ReserveHiddenSCN(uint8_t channel)
{
    if (channel != 21 || reserved)
        return 0;
    reserved = true;
    return 1;
}

void BLT_API_FreeHiddenSCN(uint8_t channel)
{
    if (channel == 21)
        reserved = false;
}

uint16_t BLT_API_AllocHiddenServiceChannelNumber(void)
{
    return BLT_API_ReserveHiddenSCN(21) != 0 ? 21 : 0xFFFF;
}
}
