// Taps of the LE host's entry points for the tests of the layers around it (linked with
// --wrap on those binaries only): each call is recorded with its values. LE users are 40 +
// connection index there.
#include "BLE_SM.h"
#include "BLE_User.h"
#include "l2cap_neighbours.h"
#include "recorded_calls.h"

#include <cstdio>
#include <string>

std::string azurn_testing::hex_text(const uint8_t *bytes, size_t n)
{
    std::string out;
    char two[3];
    for (size_t i = 0; i < n; ++i) {
        snprintf(two, sizeof two, "%02x", bytes[i]);
        out += two;
    }
    return out;
}

extern "C" {

uint32_t __wrap_BLE_User_IsBLE(uint16_t user)
{
    return user >= 40 && user <= 49 ? 1 : 0;
}

uint16_t __wrap_BLE_User_GetConnIdxFromUserHandle(uint16_t user)
{
    return user >= 40 && user <= 49 ? static_cast<uint16_t>(user - 40) : 0xFFFF;
}

// Signing writes A0..AB as the signature.
uint32_t __wrap_BLE_SM_SignData(uint16_t user, uint8_t *image, uint16_t length)
{
    azurn_testing::record_layer_call("BLE_SM_SignData " + std::to_string(user) + " " +
                                     azurn_testing::hex_text(image, length));
    for (uint8_t i = 0; i < 12; ++i)
        image[length + i] = static_cast<uint8_t>(0xA0 + i);
    return 1;
}

uint32_t __wrap_BLE_SM_ImproveSecurityLevel(uint16_t user)
{
    azurn_testing::record_call("BLE_SM_ImproveSecurityLevel %u", user);
    return azurn_testing::l2cap_neighbours().leImproveSecurity;
}
}
