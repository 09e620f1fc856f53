#include "gatt_client_neighbour_tap.h"

#include "BLE_SM.h"
#include "BLE_User.h"
#include "fake_layers.h"

#include <atomic>

namespace
{

std::atomic<uint32_t> improve_answer{1};

} // namespace

namespace azurn_testing
{

void set_improve_security_answer(uint32_t answer)
{
    improve_answer = answer;
}

} // namespace azurn_testing

extern "C" {

uint32_t __wrap_BLE_SM_ImproveSecurityLevel(uint16_t userHandle)
{
    azurn_testing::record_call("BLE_SM_ImproveSecurityLevel %u", userHandle);
    return improve_answer;
}

uint32_t __wrap_BLE_User_Disconnect(uint16_t userHandle)
{
    azurn_testing::record_call("BLE_User_Disconnect %u", userHandle);
    return 1;
}
}
