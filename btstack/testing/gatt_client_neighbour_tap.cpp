// Taps the disconnection the GATT services ask of the LE users, in the LE services' tests
// (linked with --wrap): recorded, the request taken.
#include "BLE_User.h"
#include "recorded_calls.h"

extern "C" {

uint32_t __wrap_BLE_User_Disconnect(uint16_t userHandle)
{
    azurn_testing::record_call("BLE_User_Disconnect %u", userHandle);
    return 1;
}
}
