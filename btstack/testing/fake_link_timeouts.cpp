// Stands in for the HCI link-policy commands of supervision and flush timeouts.
#include "bt_l2cap_layers.h"
#include "fake_layers.h"

extern "C" {

void BtH_Set_LinkTO(uint16_t handle, uint16_t ms)
{
    azurn_testing::record_call("BtH_Set_LinkTO 0x%04x %u", handle, ms);
}

void BtH_Set_FlushTO(uint16_t handle, uint16_t ms)
{
    azurn_testing::record_call("BtH_Set_FlushTO 0x%04x %u", handle, ms);
}
}
