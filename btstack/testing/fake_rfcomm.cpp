// Stands in for RFCOMM's L2CAP side until it is built: incoming channels are refused.
#include "bt_l2cap_layers.h"

extern "C" uint32_t BtR_L2CAP_ConnectCB(uint8_t, void **, void **)
{
    return 0;
}
