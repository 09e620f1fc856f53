// The HCI layer's link security check as the L2CAP tests set it (linked with --wrap).
#include "bt_l2cap_layers.h"
#include "l2cap_neighbours.h"

extern "C" uint32_t __wrap_BtH_IsSecLevelOKEx(const uint8_t *, uint8_t, uint8_t)
{
    return azurn_testing::l2cap_neighbours().secLevelOk;
}
