// LE GAP: the local address the Security Manager asks for is the test's; LE users: a scripted
// answer.
#include "bt_hci_layers.h"
#include "fake_layers.h"

#include <cstdio>

namespace
{
BLE_GAP_ADDRESS local_address;
uint16_t le_user_answer = 0xFFFF;
} // namespace

void azurn_testing::set_le_user_answer(uint16_t user)
{
    le_user_answer = user;
}

extern "C" uint16_t BLE_User_GetUserHandleFromAddress(uint32_t low, uint32_t high, uint32_t type)
{
    char text[80];
    snprintf(text, sizeof text, "BLE_User_GetUserHandleFromAddress 0x%08x 0x%04x %u", static_cast<unsigned>(low),
             static_cast<unsigned>(high), static_cast<unsigned>(type));
    azurn_testing::record_layer_call(text);
    return le_user_answer;
}

void azurn_testing::set_local_le_address(const BLE_GAP_ADDRESS &address)
{
    local_address = address;
}

extern "C" BLE_GAP_ADDRESS *BLE_GAP_GetLocal_BDaddress(BLE_GAP_ADDRESS *out)
{
    *out = local_address;
    return out;
}
