// Stands in for the user manager's users until it is built.
#include "fake_user.h"

#include "blm_user_flash.h"
#include "blt_pum.h"
#include "bt_hci_interface_layers.h"

#include <array>
#include <cstring>
#include <string>

namespace
{

constexpr uint16_t kUsers = 8;

struct User {
    bool loaded = false;
    uint16_t flash_index = 5;
    BLM_USER_RAM ram{};
    uint8_t address[6]{};
    std::string pin;
    uint32_t numeric_value = 0;
    uint32_t sniff_disable_bits = 0;
};

std::array<User, kUsers> users;
int not_identified = 0;
uint8_t io_capability_set = 0xFF;
uint16_t auto_role_switch_set = 0xFFFF;

User *find(uint16_t handle)
{
    return handle < kUsers && users[handle].loaded ? &users[handle] : nullptr;
}

} // namespace

namespace azurn_testing
{

void users_reset()
{
    users = {};
    not_identified = 0;
    io_capability_set = 0xFF;
    auto_role_switch_set = 0xFFFF;
}

BLM_USER_RAM *load_ram_user(uint16_t user, uint16_t flash_index)
{
    users[user] = User{};
    users[user].loaded = true;
    users[user].flash_index = flash_index;
    return &users[user].ram;
}

void set_user_address(uint16_t user, const uint8_t *address)
{
    memcpy(users[user].address, address, sizeof users[user].address);
}

int not_identified_calls()
{
    return not_identified;
}

void count_not_identified()
{
    not_identified++;
}

std::string pin_code(uint16_t user)
{
    return users[user].pin;
}

uint32_t pairing_value(uint16_t user)
{
    return users[user].numeric_value;
}

uint8_t io_capability()
{
    return io_capability_set;
}

uint16_t auto_role_switch()
{
    return auto_role_switch_set;
}

} // namespace azurn_testing

extern "C" {

BLM_USER_RAM *BLM_USER_GetRamUser(uint16_t userHandle)
{
    User *u = find(userHandle);
    return u != nullptr ? &u->ram : nullptr;
}

uint16_t BLM_USER_GetUserFromBDAdd(const uint8_t *address)
{
    static const uint8_t zero[6] = {};
    if (address == nullptr || memcmp(address, zero, sizeof zero) == 0)
        return BLM_USER_INVALID_HANDLE;
    for (uint16_t k = 0; k < kUsers; k++)
        if (users[k].loaded && memcmp(users[k].address, address, sizeof zero) == 0)
            return k;
    return BLM_USER_INVALID_HANDLE;
}

uint32_t BLM_USER_IsBonded(uint16_t userHandle)
{
    return userHandle < kUsers && users[userHandle].flash_index <= 4 ? 1 : 0;
}

BLT_DISCOVERY_TAB BLTDiscoveryTab;

uint32_t *BLM_USER_GetSniffDisableBits(uint16_t userHandle)
{
    User *u = find(userHandle);
    return u != nullptr ? &u->sniff_disable_bits : nullptr;
}

const uint8_t *BLM_USER_Get_BDAddr(uint16_t userHandle)
{
    User *u = find(userHandle);
    return u != nullptr ? u->address : nullptr;
}

void BLM_USER_SetPinCode(uint16_t userHandle, const char *pin)
{
    if (User *u = find(userHandle))
        u->pin = pin;
}

void BLM_USER_SetPairingNumericValue(uint16_t userHandle, uint32_t value)
{
    if (User *u = find(userHandle))
        u->numeric_value = value;
}

void AZURN_CFG_BT_Set_SimplePairingIOcapability(uint8_t capability)
{
    io_capability_set = capability;
}

void AZURN_CFG_BT_Set_AutoRoleSwitch(uint16_t state)
{
    auto_role_switch_set = state;
}

uint16_t BLM_USER_GetFlashIndex(uint16_t userHandle)
{
    if (userHandle >= kUsers)
        return 0xFFFF;
    return users[userHandle].flash_index;
}

uint16_t BLM_USER_AddPNPInformation(uint16_t userHandle, uint16_t attributeId, uint16_t value)
{
    User *u = find(userHandle);
    if (u == nullptr)
        return 0xFFFF;
    for (uint16_t k = 0; k < BLM_USER_PNP_PAIRS; k++)
        if (u->ram.pnp[k].attributeId == 0) {
            u->ram.pnp[k] = {attributeId, value};
            return k;
        }
    return 0xFFFF;
}

void BLM_USER_ClearPNPInformation(uint16_t userHandle)
{
    if (User *u = find(userHandle))
        memset(u->ram.pnp, 0, sizeof u->ram.pnp);
}
}
