// The local LE address as the Security Manager's tests set it (linked with --wrap).
#include "BLE_GAP.h"
#include "fake_layers.h"

namespace
{
BLE_GAP_ADDRESS local_address;
} // namespace

void azurn_testing::set_local_le_address(const BLE_GAP_ADDRESS &address)
{
    local_address = address;
}

extern "C" BLE_GAP_ADDRESS *__wrap_BLE_GAP_GetLocal_BDaddress(BLE_GAP_ADDRESS *out)
{
    *out = local_address;
    return out;
}
