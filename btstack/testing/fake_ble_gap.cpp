// LE GAP: the local address the Security Manager asks for is the test's.
#include "fake_layers.h"

namespace
{
BLE_GAP_ADDRESS local_address;
} // namespace

void azurn_testing::set_local_le_address(const BLE_GAP_ADDRESS &address)
{
    local_address = address;
}

extern "C" BLE_GAP_ADDRESS *BLE_GAP_GetLocal_BDaddress(BLE_GAP_ADDRESS *out)
{
    *out = local_address;
    return out;
}
