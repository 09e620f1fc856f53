// Stands in for the user manager's RAM users until they are built; the store indexes are the
// user table's.
#include "fake_user.h"

#include "blm_user_flash.h"
#include "blt_pum.h"
#include "bt_hci_interface_layers.h"
#include "fake_layers.h"

#include <array>
#include <cstring>
#include <string>

namespace
{

// Keeps eight user slots, indexed directly by user handle, behind both the test helpers and the
// BLM_USER functions that the lower layers call. A test loads a slot first and then gives it an
// address, since loading wipes the slot. The BLM_USER functions reach a slot through its loaded
// flag and answer null, 0 or an invalid value for an unloaded one. The helpers index the array
// directly, so their handle must be below 8.
constexpr uint16_t kUsers = 8;

struct User {
    bool loaded = false;
    BLM_USER_RAM ram{};
    uint8_t address[6]{};
    std::string pin;
    uint32_t numeric_value = 0;
    uint32_t sniff_disable_bits = 0;
};

std::array<User, kUsers> users;
int not_identified = 0;

// The gate for handles from the stack: the range test comes first, so handle 8 or above yields
// null without touching the array.
User *find(uint16_t handle)
{
    return handle < kUsers && users[handle].loaded ? &users[handle] : nullptr;
}

} // namespace

namespace azurn_testing
{

void users_reset()
{
    // Assigns over the same storage, so record pointers handed out earlier now see zeroed,
    // unloaded users.
    users = {};
    for (BLM_USER_TAB_ITEM &item : BLM_USER_Tab.item)
        item.flashIndex = BLM_USER_NOT_STORED;
    not_identified = 0;
}

BLM_USER_RAM *load_ram_user(uint16_t user, uint16_t flash_index)
{
    // Drops the PIN, address, pairing value and sniff bits of an earlier load of this handle. The
    // returned pointer leads into the slot itself, so a reload changes what its holder sees.
    users[user] = User{};
    users[user].loaded = true;
    BLM_USER_Tab.item[user].flashIndex = flash_index;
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

} // namespace azurn_testing

extern "C" {

BLM_USER_RAM *BLM_USER_GetRamUser(uint16_t userHandle)
{
    User *u = find(userHandle);
    return u != nullptr ? &u->ram : nullptr;
}

uint16_t BLM_USER_GetUserFromBDAdd(const uint8_t *address)
{
    // A loaded user without an address holds six zero bytes; without this test a zero address
    // would match it.
    static const uint8_t zero[6] = {};
    if (address == nullptr || memcmp(address, zero, sizeof zero) == 0)
        return BLM_USER_INVALID_HANDLE;
    // If two loaded users share an address, the lowest handle wins.
    for (uint16_t k = 0; k < kUsers; k++)
        if (users[k].loaded && memcmp(users[k].address, address, sizeof zero) == 0)
            return k;
    return BLM_USER_INVALID_HANDLE;
}

// Hands out the slot's own word, so callers change the bits in place.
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
    // The PIN is copied into a std::string, so it must be a non-null, terminated string; for an
    // unloaded user it is ignored.
    if (User *u = find(userHandle))
        u->pin = pin;
}

void BLM_USER_SetPairingNumericValue(uint16_t userHandle, uint32_t value)
{
    if (User *u = find(userHandle))
        u->numeric_value = value;
}

uint32_t BLM_USER_GetLMPFeatures(uint16_t userHandle, uint8_t *features)
{
    if (find(userHandle) == nullptr)
        return 0;
    // A loaded user reports no feature at all; the buffer must hold 8 bytes. For an unloaded user
    // it is left unwritten.
    memset(features, 0, 8);
    return 1;
}

void BLT_PUM_User_ResetTab(void)
{
    azurn_testing::record_layer_call("BLT_PUM_User_ResetTab");
}

uint16_t BLM_USER_AddPNPInformation(uint16_t userHandle, uint16_t attributeId, uint16_t value)
{
    User *u = find(userHandle);
    if (u == nullptr)
        return 0xFFFF;
    // Attribute id 0 marks a free pair, so the first free one is filled: on a fresh user the first
    // two calls return 0 and 1. A full table and an unloaded user both give 0xFFFF.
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
