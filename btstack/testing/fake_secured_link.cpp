// Stands in for the HCI interface layer's security request until BR/EDR security lands.
#include "bt_l2cap_layers.h"
#include "fake_layers.h"

extern "C" void BtK_RequestSecuredLink(const uint8_t *address, uint8_t level, uint8_t authRequirements)
{
    azurn_testing::record_call("BtK_RequestSecuredLink %02x %u %u", address != nullptr ? address[5] : 0, level,
                               authRequirements);
}
