// Stands in for the built-in LE services and the GAP settings the GATT server's start calls
// until they are built: each call is recorded with its arguments.
#include "blp_gatt_server_layers.h"
#include "BLE_GAP_layers.h"
#include "fake_layers.h"

#include <string>

extern "C" {

uint32_t BLS_GAPS_Server_CreateV01_00(void)
{
    azurn_testing::record_layer_call("BLS_GAPS_Server_CreateV01_00");
    return 0;
}

uint32_t BLS_GAP_Server_Create(const char *deviceName, const BLP_GATT_PERMISSION *nameAccess,
                               uint16_t appearance, const BLP_GATT_PERMISSION *appearanceAccess,
                               const uint16_t *preferred,
                               const BLP_GATT_PERMISSION *parametersAccess)
{
    const auto access = [](const BLP_GATT_PERMISSION *p) {
        return p != nullptr
                   ? "{" + std::to_string(p->flags) + "," + std::to_string(p->keySize) + "}"
                   : std::string("-");
    };
    std::string call = std::string("BLS_GAP_Server_Create ") + deviceName + " " +
                       access(nameAccess) + " " + std::to_string(appearance) + " " +
                       access(appearanceAccess);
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
}
