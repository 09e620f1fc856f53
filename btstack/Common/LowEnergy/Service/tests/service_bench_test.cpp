// The LE user layer's answers for the built-in services' tests (linked with --wrap): links
// and bonds as the case sets them, names recorded.
#include "service_bench.h"

#include "recorded_calls.h"

#include <string>

namespace service_bench
{

LeUsers &le_users()
{
    static LeUsers users;
    return users;
}

} // namespace service_bench

namespace
{

bool le(uint16_t user)
{
    return user >= 40 && user <= 49;
}

} // namespace

extern "C" {

uint32_t __wrap_BLE_User_IsConnected(uint16_t user)
{
    return le(user) && service_bench::le_users().connected ? 1 : 0;
}

uint32_t __wrap_BLE_User_IsBonded(uint16_t user)
{
    return le(user) && service_bench::le_users().bonded ? 1 : 0;
}

uint32_t __wrap_BLE_User_SetDeviceName(uint16_t user, const char *name, uint16_t length)
{
    azurn_testing::record_layer_call("BLE_User_SetDeviceName " + std::to_string(user) + " " + name +
                                     " " + std::to_string(length));
    return 1;
}

uint32_t __wrap_BLE_User_SetDeviceNameType(uint16_t user, uint8_t type)
{
    azurn_testing::record_call("BLE_User_SetDeviceNameType %u %u", user, type);
    return 1;
}
}
