// Stands in for what RFCOMM's users require of a peer until RFCOMM lands.
#include "bt_l2cap_layers.h"
#include "l2cap_neighbours.h"

extern "C" {

uint8_t BtR_API_GetRequiredSecLevel(const uint8_t *)
{
    return azurn_testing::l2cap_neighbours().rfcommLevel;
}

uint8_t BtR_API_GetAuthenticationRequirements(const uint8_t *)
{
    return azurn_testing::l2cap_neighbours().rfcommAuth;
}

uint8_t BtR_API_GetMaxRequiredSecLevel(void)
{
    return azurn_testing::l2cap_neighbours().rfcommMax;
}

uint8_t BtR_API_GetMinRequiredSecLevel(void)
{
    return azurn_testing::l2cap_neighbours().rfcommMin;
}
}
