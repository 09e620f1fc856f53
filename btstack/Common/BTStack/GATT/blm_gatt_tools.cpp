// The GATT tools: user index, link and bond questions, patched permission records.
#include "blm_gatt_tools.h"

#include "BLE_User.h"
#include "azurn_log.h"
#include "bt_hci_users.h"

namespace
{

// Gives services a small index per user, answers whether a user is linked or bonded over either
// transport, and builds permission records. Init and Destroy only switch this flag, and the other
// functions do not look at it.
uint8_t tools_initialised = 0;

constexpr uint16_t kLastBredrIndex = 8;
constexpr uint8_t kKeySize = 7;

// Flags may use the low four bits only, and the key size must lie in the 7 to 16 bytes that
// Bluetooth LE allows.
bool applicable(const BLP_GATT_PERMISSION &p)
{
    return p.flags < 16 && p.keySize >= 7 && p.keySize <= 16;
}

// A patch can add flags but not take them away, while its key size replaces the old one: {1, 7}
// patched with {4, 16} becomes {5, 16}. A null or unsuitable patch leaves the pair as it was.
void patch_pair(BLP_GATT_PERMISSION &pair, const BLP_GATT_PERMISSION *patch)
{
    if (patch == nullptr || !applicable(*patch))
        return;
    pair.flags = static_cast<uint8_t>(pair.flags | patch->flags);
    pair.keySize = patch->keySize;
}

void allow(BLP_GATT_PERMISSION &pair)
{
    pair.flags = static_cast<uint8_t>(pair.flags | BLP_GATT_ACCESS_ALLOWED);
    pair.keySize = kKeySize;
}

} // namespace

extern "C" {

uint8_t BLM_GATT_ToolsGetIndexFromUserHandle(uint16_t userHandle)
{
    if (userHandle <= kLastBredrIndex)
        return static_cast<uint8_t>(userHandle);
    // Handle 48 gives 8, the same as BR/EDR handle 8; handles 9 to 39 and those from 50 up get no
    // index.
    if (userHandle >= BLE_USER_FIRST_HANDLE && userHandle < BLE_USER_FIRST_HANDLE + BLE_USER_MAX)
        return static_cast<uint8_t>(userHandle - BLE_USER_FIRST_HANDLE);
    return BLM_GATT_TOOLS_NO_INDEX;
}

uint32_t BLM_GATT_ToolsIsUserConnected(uint16_t userHandle)
{
    const bool bredr = BtH_Users()->isConnected(userHandle) != 0;
    return bredr || BLE_User_IsConnected(userHandle) != 0 ? 1 : 0;
}

uint32_t BLM_GATT_ToolsIsUserBonded(uint16_t userHandle)
{
    // An LE user counts as bonded if either user table says so; for any other handle the BR/EDR
    // answer is returned as it is.
    const uint32_t bonded = BtH_Users()->isBonded(userHandle);
    if (BLE_User_IsBLE(userHandle) != 0)
        return bonded != 0 || BLE_User_IsBonded(userHandle) != 0 ? 1 : 0;
    return bonded;
}

uint32_t BLM_GATT_ToolsCreateAndPatchPermissions(BLP_GATT_ATTRIBUTE_PERMISSIONS *permissions,
                                                 const BLP_GATT_ATTRIBUTE_PERMISSIONS *patch,
                                                 uint8_t read, uint8_t write, uint8_t notify,
                                                 uint8_t indicate)
{
    // Fills the whole record, so it has to run before any patch. Whatever error it gives is
    // reported as the one wrong-parameter status.
    if (BLP_GATT_API_CreateAttributePermissions(permissions, read, kKeySize, write, kKeySize) !=
        BLP_GATT_OK)
        return BLP_GATT_WRONG_PARAMETER;
    // With no read flags requested the patch is ignored, so a patch alone cannot open an access.
    if (read != 0)
        patch_pair(permissions->read, patch != nullptr ? &patch->read : nullptr);
    if (write != 0)
        patch_pair(permissions->write, patch != nullptr ? &patch->write : nullptr);
    // Access is allowed before the patch is applied, so a patch of {0, 16} keeps it allowed and
    // only raises the key size to 16.
    if (notify != 0) {
        allow(permissions->notify);
        patch_pair(permissions->notify, patch != nullptr ? &patch->notify : nullptr);
    }
    if (indicate != 0) {
        allow(permissions->indicate);
        patch_pair(permissions->indicate, patch != nullptr ? &patch->indicate : nullptr);
    }
    return BLP_GATT_OK;
}

uint32_t BLM_GATT_Tools_CheckAuthorizedBearer(void)
{
    return 1;
}

uint32_t BLM_GATT_Tools_Init(void)
{
    if (tools_initialised != 0) {
        OZL_LOG(BT_GATT, SUP_LOG_INFO, "BLM_GATT_Tools_Init bypassed");
        return 1;
    }
    OZL_LOG(BT_GATT, SUP_LOG_INFO, "BLM_GATT_Tools_Init");
    tools_initialised = 1;
    return 1;
}

uint32_t BLM_GATT_Tools_Destroy(void)
{
    if (tools_initialised == 0) {
        OZL_LOG(BT_GATT, SUP_LOG_INFO, "BLM_GATT_Tools_Destroy bypassed");
        return 0;
    }
    OZL_LOG(BT_GATT, SUP_LOG_INFO, "BLM_GATT_Tools_Destroy");
    tools_initialised = 0;
    return 0;
}

} // extern "C"
