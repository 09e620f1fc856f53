#include "ram_users.h"

#include "blm_did.h"

#include <cstring>

namespace azurn_testing
{

void users_reset()
{
    BLT_PUM_User_ResetTab();
    BLM_USER_UpdateTabRam();
    for (BLM_USER_TAB_ITEM &item : BLM_USER_Tab.item) {
        item.flashIndex = BLM_USER_NOT_STORED;
        memset(item.bdAddr, 0, sizeof item.bdAddr);
    }
}

BltUser *load_ram_user(uint16_t user, uint16_t flash_index)
{
    BltUser *slot = BLM_USER_GetRamUser(user);
    for (BltUser &u : BLTUserMaster.users)
        if (slot == nullptr && BLT_PUM_IsZeroAddress(u.bdAddr))
            slot = &u;
    if (slot == nullptr)
        return nullptr;
    // Set up by hand: the user manager's own initialisation rebuilds the store side of the
    // table from the store, which a test's records need not fit.
    *slot = BltUser{};
    slot->bdAddr[0] = static_cast<uint8_t>(0xA0 + user);
    slot->nameState = 1;
    slot->handle = user;
    slot->flashIndex = flash_index;
    slot->remoteIoCapability = 255;
    slot->pairingNumericValue = 0xFFFFFFFFu;
    slot->didModel = BLM_DID_STANDARD_MODEL;
    slot->behaviour = &cBLMDIDStandardBehaviour;
    BLM_USER_UpdateTabRam();
    BLM_USER_Tab.item[user].flashIndex = flash_index;
    return slot;
}

void set_user_address(uint16_t user, const uint8_t *address)
{
    BltUser *u = BLM_USER_GetRamUser(user);
    if (u == nullptr)
        return;
    memcpy(u->bdAddr, address, sizeof u->bdAddr);
    memcpy(BLM_USER_Tab.item[user].bdAddr, address, sizeof u->bdAddr);
}

} // namespace azurn_testing
