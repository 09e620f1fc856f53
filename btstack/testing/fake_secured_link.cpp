// Records the HCI interface layer's security requests for the L2CAP tests (linked with --wrap).
#include "bt_l2cap_layers.h"
#include "fake_layers.h"

extern "C" void __wrap_BtK_RequestSecuredLink(const uint8_t *address, uint8_t level, uint8_t authRequirements)
{
    azurn_testing::record_call("BtK_RequestSecuredLink %02x %u %u", address != nullptr ? address[5] : 0, level,
                               authRequirements);
}
