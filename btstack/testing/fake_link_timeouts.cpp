// Records the HCI link-policy commands of supervision and flush timeouts for the L2CAP tests
// (linked with --wrap).
#include "bt_l2cap_layers.h"
#include "fake_layers.h"

extern "C" {

void __wrap_BtH_Set_LinkTO(uint16_t handle, uint32_t ms)
{
    azurn_testing::record_call("BtH_Set_LinkTO 0x%04x %u", handle, static_cast<unsigned>(ms));
}

void __wrap_BtH_Set_FlushTO(uint16_t handle, uint32_t ms)
{
    azurn_testing::record_call("BtH_Set_FlushTO 0x%04x %u", handle, static_cast<unsigned>(ms));
}
}
