// Stands in for the HCI layer's link security check until BR/EDR security lands.
#include "bt_l2cap_layers.h"
#include "l2cap_neighbours.h"

extern "C" uint32_t BtH_IsSecLevelOKEx(const uint8_t *, uint8_t, uint32_t)
{
    return azurn_testing::l2cap_neighbours().secLevelOk;
}
