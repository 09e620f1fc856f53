// Stands in for the user manager's users being stopped and their state.
#include "bt_l2cap_layers.h"
#include "l2cap_neighbours.h"

extern "C" {

uint32_t BLM_USER_IsBeingStopped(uint16_t)
{
    return azurn_testing::l2cap_neighbours().beingStopped;
}

uint16_t BLM_USER_GetState(uint16_t)
{
    return azurn_testing::l2cap_neighbours().userState;
}
}
