// The user manager's users being stopped and their state, as the L2CAP tests set them (linked
// with --wrap there).
#include "bt_l2cap_layers.h"
#include "l2cap_neighbours.h"

extern "C" {

uint32_t __wrap_BLM_USER_IsBeingStopped(uint16_t)
{
    return azurn_testing::l2cap_neighbours().beingStopped;
}

uint16_t __wrap_BLM_USER_GetState(uint16_t)
{
    return azurn_testing::l2cap_neighbours().userState;
}
}
