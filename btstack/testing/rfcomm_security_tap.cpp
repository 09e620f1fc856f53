// Sets what RFCOMM's users require of a peer, for the L2CAP tests (linked with --wrap), so that
// they read L2CAP's level summaries without registering RFCOMM upper layers.
#include <stdint.h>

#include "l2cap_neighbours.h"

extern "C" {

uint8_t __wrap_BtR_API_GetRequiredSecLevel(const uint8_t *)
{
    return azurn_testing::l2cap_neighbours().rfcommLevel;
}

uint8_t __wrap_BtR_API_GetAuthenticationRequirements(const uint8_t *)
{
    return azurn_testing::l2cap_neighbours().rfcommAuth;
}

uint8_t __wrap_BtR_API_GetMaxRequiredSecLevel(void)
{
    return azurn_testing::l2cap_neighbours().rfcommMax;
}

uint8_t __wrap_BtR_API_GetMinRequiredSecLevel(void)
{
    return azurn_testing::l2cap_neighbours().rfcommMin;
}
}
