// Stands in for the built-in LE services and the GAP settings the GATT server's start calls
// until they are built: each call is recorded with its arguments.
#include "blm_gatt_tools.h"
#include "blp_gatt_server_layers.h"
#include "BLE_GAP_layers.h"
#include "BLE_User.h"
#include "blm_user.h"
#include "fake_layers.h"

#include <string>

extern "C" {

uint32_t BLS_GAPS_Server_CreateV01_00(void)
{
    azurn_testing::record_layer_call("BLS_GAPS_Server_CreateV01_00");
    return 0;
}

// Records one line with its fields separated by spaces: device name, name permission, appearance,
// appearance permission, the preferred values if given, then the parameters permission. The device
// name is appended as a C string, so it must not be null.
uint32_t BLS_GAP_Server_Create(const char *deviceName, const BLP_GATT_PERMISSION *nameAccess,
                               uint16_t appearance, const BLP_GATT_PERMISSION *appearanceAccess,
                               const uint16_t *preferred,
                               const BLP_GATT_PERMISSION *parametersAccess)
{
    // Flags 1 with key size 7 read "{1,7}". A null pointer reads "-", so an omitted permission
    // still keeps its place in the text.
    const auto access = [](const BLP_GATT_PERMISSION *p) {
        return p != nullptr
                   ? "{" + std::to_string(p->flags) + "," + std::to_string(p->keySize) + "}"
                   : std::string("-");
    };
    std::string call = std::string("BLS_GAP_Server_Create ") + deviceName + " " +
                       access(nameAccess) + " " + std::to_string(appearance) + " " +
                       access(appearanceAccess);
    // Exactly four values are read, so the array must hold at least four. A null pointer adds
    // nothing, not even a placeholder, and the text is then four fields shorter.
    if (preferred != nullptr)
        for (int i = 0; i < 4; ++i)
            call += " " + std::to_string(preferred[i]);
    azurn_testing::record_layer_call(call + " " + access(parametersAccess));
    return 0;
}

void BLS_GAP_Server_SetDeviceName(const char *name)
{
    azurn_testing::record_layer_call(std::string("BLS_GAP_Server_SetDeviceName ") + name);
}

void BLS_GAP_Server_SetAppearance(uint16_t appearance)
{
    azurn_testing::record_layer_call("BLS_GAP_Server_SetAppearance " + std::to_string(appearance));
}

void BLS_GAPS_Server_IndicateDatabaseModifiedHandleRange(uint16_t first, uint16_t last)
{
    azurn_testing::record_call("BLS_GAPS_Server_IndicateDatabaseModifiedHandleRange %u %u", first, last);
}

// Overwrites all four permissions, so nothing of their earlier content survives. With a null
// destination it returns 16 and writes nothing; a null patch leaves the plain on/off permissions.
uint32_t BLM_GATT_ToolsCreateAndPatchPermissions(BLP_GATT_ATTRIBUTE_PERMISSIONS *permissions,
                                                 const BLP_GATT_ATTRIBUTE_PERMISSIONS *patch, uint8_t read,
                                                 uint8_t write, uint8_t notify, uint8_t indicate)
{
    if (permissions == nullptr)
        return 16;
    const auto pair = [](uint8_t on, const BLP_GATT_PERMISSION *extra) {
        BLP_GATT_PERMISSION p{static_cast<uint8_t>(on != 0 ? BLP_GATT_ACCESS_ALLOWED : 0), 7};
        // A patch can add flags but not take any away, while its key size replaces the 7 even when
        // smaller. With on 0 and a patch of flags 2 and key size 16, the result is flags 2 and key
        // size 16.
        if (extra != nullptr) {
            p.flags = static_cast<uint8_t>(p.flags | extra->flags);
            p.keySize = extra->keySize;
        }
        return p;
    };
    *permissions = {pair(read, patch ? &patch->read : nullptr), pair(write, patch ? &patch->write : nullptr),
                    pair(notify, patch ? &patch->notify : nullptr),
                    pair(indicate, patch ? &patch->indicate : nullptr)};
    return 0;
}

// Answers from the links the stack holds, as the GATT tools will.
uint32_t BLM_GATT_ToolsIsUserConnected(uint16_t userHandle)
{
    return BLM_USER_IsConnected(userHandle) == 1 || BLE_User_IsConnected(userHandle) == 1 ? 1 : 0;
}
}

extern "C" uint8_t BLM_GATT_ToolsGetIndexFromUserHandle(uint16_t userHandle)
{
    // The two handle ranges share indices: handles 3 and 43 both give 3, so the index alone does
    // not tell which range a user came from. Handles 9 to 39 and those from 50 up give 255.
    if (userHandle <= 8)
        return static_cast<uint8_t>(userHandle);
    if (userHandle >= 40 && userHandle <= 49)
        return static_cast<uint8_t>(userHandle - 40);
    return 255;
}
