// Stands in for SDP's list of forbidden services: one service identifier, by its four bytes.
#include "bt_l2cap_layers.h"
#include "l2cap_neighbours.h"

extern "C" uint16_t BtS_API_Find_ForbiddenServices(uint16_t a, uint16_t b, uint16_t c, uint16_t d)
{
    const uint32_t id = static_cast<uint32_t>(a) << 24 | static_cast<uint32_t>(b) << 16 | static_cast<uint32_t>(c) << 8 | d;
    const uint32_t forbidden = azurn_testing::l2cap_neighbours().forbiddenService;
    return forbidden != 0 && id == forbidden ? 0 : 0xFFFF;
}
