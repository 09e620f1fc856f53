// SDP's list of forbidden services as the L2CAP tests set it (linked with --wrap): one service
// identifier, by its four bytes.
#include "bt_l2cap_layers.h"
#include "l2cap_neighbours.h"

extern "C" uint16_t __wrap_BtS_API_Find_ForbiddenServices(const uint16_t *key)
{
    const uint32_t id = static_cast<uint32_t>(key[0]) << 24 | static_cast<uint32_t>(key[1]) << 16 |
                        static_cast<uint32_t>(key[2]) << 8 | key[3];
    const uint32_t forbidden = azurn_testing::l2cap_neighbours().forbiddenService;
    return forbidden != 0 && id == forbidden ? 0 : 0xFFFF;
}
