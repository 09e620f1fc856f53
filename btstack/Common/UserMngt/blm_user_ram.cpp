// The RAM side of the user table and what is read and written only in a RAM user.
#include "blm_user.h"

#include "azurn_assert.h"
#include "azurn_log.h"
#include "blm_did.h"
#include "blm_user_lock.h"
#include "blt_pum.h"
#include "bt_hci_interface.h"
#include "bt_hci_link_cmds.h"

#include <string.h>

namespace
{

// The live users sit in the slots of BLTUserMaster, and the table maps a handle to its slot.
// BLM_USER_UpdateTabRam builds that map from the slots, so it has to run after a slot's handle or
// address changes. BLM_USER_GetRamUser turns a handle into its user through the map, and most
// accessors here go through it, directly or by ram_value. BLM_USER_Load brings a user into a slot
// and, when a stored record was copied in, rebuilds the map before returning the handle.
constexpr uint8_t kPairingStarted = 2;
constexpr uint8_t kPairingRunning = 3;
// Width of the task masks; a shift by this much or more is undefined in C++, so task numbers are
// compared with it first.
constexpr uint32_t kTaskBits = 64;
constexpr size_t kRamPinCharacters = BLT_USER_PIN_SIZE - 1;
constexpr uint32_t kAvrcp14 = 0x80;
constexpr uint32_t kAvrcp16 = 0x400;
constexpr uint8_t kAvoidMp3 = 0x40;

// The value of the RAM user, else none.
template <typename R, typename Get> R ram_value(uint16_t userHandle, R none, Get get)
{
    const BltUser *u = BLM_USER_GetRamUser(userHandle);
    return u != nullptr ? static_cast<R>(get(*u)) : none;
}

} // namespace

extern "C" {

void BLM_USER_UpdateTabRam(void)
{
    // The lock is recursive, so a caller that already holds it can rebuild the table.
    BLM_USER_LockGuard guard;
    for (BLM_USER_TAB_ITEM &item : BLM_USER_Tab.item) {
        // A stored user's address stays, since it is valid without a RAM user; for others the
        // address is cleared and comes back only if a slot below supplies it.
        if (item.flashIndex >= BLT_PUM_MAXPAIREDDEVICES)
            memset(item.bdAddr, 0, sizeof item.bdAddr);
        item.ramIndex = BLM_USER_NOT_STORED;
    }
    BLM_USER_Tab.countRam = 0;
    // The slots are visited from the highest down to 0; the test comes before the decrement, so
    // slot 0 is still handled and the unsigned counter ends the loop properly. If two slots
    // carried one handle, the check below would fail and the lower slot, visited later, would stay
    // in the table.
    for (uint16_t slot = BLT_PUM_RAM_SLOTS; slot-- > 0;) {
        const BltUser &u = BLTUserMaster.users[slot];
        // An all-zero address marks an unused slot, and a handle of 8 or more would index past the
        // item array.
        if (BLT_PUM_IsZeroAddress(u.bdAddr) || u.handle >= BLM_USER_MAX_DEVICES)
            continue;
        BLM_USER_TAB_ITEM &item = BLM_USER_Tab.item[u.handle];
        AZURN_CHECK(item.ramIndex == BLM_USER_NOT_STORED,
                    "BLM_USER_Tab.item[userHandle].ramIndex == MAX_UINT16");
        item.ramIndex = slot;
        memcpy(item.bdAddr, u.bdAddr, sizeof item.bdAddr);
        BLM_USER_Tab.countRam++;
    }
}

uint16_t BLM_USER_Load(const uint8_t *bdAddr)
{
    // The slot is found or newly taken; without a stored record its user is returned as this call
    // left it.
    const uint16_t slot = BLT_PUM_User_FindAdd(bdAddr, nullptr);
    if (slot == BLT_PUM_NO_SLOT)
        return BLM_USER_INVALID_HANDLE;
    BltUser &u = BLTUserMaster.users[slot];
    if (OBJ_HANDLE h = BLT_PUM_Find_User_By_BDAdd(bdAddr)) {
        // The open object's handle is itself the pointer to the record, so the copy has to be done
        // before the object is closed.
        BLT_PUM_User_CopyFromFlash(&u, static_cast<const BLM_USER_FLASH_RECORD *>(h));
        obj_close(h);
        // The slot's user has just been filled from the record, so the map is rebuilt before its
        // handle is given out.
        BLM_USER_UpdateTabRam();
    }
    return u.handle;
}

BltUser *BLM_USER_GetRamUser(uint16_t userHandle)
{
    const uint16_t slot = BLM_USER_GetRamIndex(userHandle);
    // This catches both a handle out of range and a user without slot, since both come back as
    // 0xFFFF.
    if (slot >= BLT_PUM_RAM_SLOTS)
        return nullptr;
    BltUser *u = &BLTUserMaster.users[slot];
    // The slot's own handle is compared as well: if the slot has passed to another user since the
    // last rebuild, the caller gets null and not that other user.
    return u->handle == userHandle ? u : nullptr;
}

BltUser *BLM_USER_GetFirstRamUser(void)
{
    for (uint16_t h = 0; h < BLM_USER_MAX_DEVICES; ++h)
        if (BltUser *u = BLM_USER_GetRamUser(h))
            return u;
    return nullptr;
}

BltUser *BLM_USER_GetNextRamUser(const BltUser *user)
{
    if (!AZURN_CHECK(user != nullptr, "bltuser != NULL"))
        return nullptr;
    // The walk keeps no state but the given user's handle. The counter is 32 bits wide, so a
    // handle of 0xFFFF starts at 65536 and ends at once instead of wrapping to 0 and beginning
    // again.
    for (uint32_t h = user->handle + 1u; h < BLM_USER_MAX_DEVICES; ++h)
        if (BltUser *u = BLM_USER_GetRamUser(static_cast<uint16_t>(h)))
            return u;
    return nullptr;
}

uint32_t BLM_USER_IsStarted(uint16_t userHandle)
{
    // Only the map is consulted; the handle inside the slot is not compared as BLM_USER_GetRamUser
    // does.
    return BLM_USER_GetRamIndex(userHandle) < BLT_PUM_RAM_SLOTS ? 1 : 0;
}

uint32_t BLM_USER_IsConnected(uint16_t userHandle)
{
    return BtK_CM_BBCheckConn(userHandle) != 0 ? 1 : 0;
}

uint32_t BLM_USER_IsPairing(uint16_t userHandle)
{
    const BltUser *u = BLM_USER_GetRamUser(userHandle);
    if (u == nullptr)
        return 0;
    if (u->pairingState == kPairingStarted || u->pairingState == kPairingRunning)
        return 1;
    // The user's own state shows no pairing, so the HCI side is asked by address, as a pairing may
    // be known there alone.
    return BtH_IsPairingAlreadyInProgress(u->bdAddr) != 0 ? 1 : 0;
}

uint32_t BLM_USER_IsBeingStopped(uint16_t userHandle)
{
    return ram_value<uint32_t>(userHandle, 1, [](const BltUser &u) { return u.beingStopped; });
}

uint16_t BLM_USER_GetStatus(uint16_t userHandle)
{
    return ram_value<uint16_t>(userHandle, 0xFFFF, [](const BltUser &u) { return u.status; });
}

uint16_t BLM_USER_GetState(uint16_t userHandle)
{
    return ram_value<uint16_t>(userHandle, 0xFFFF, [](const BltUser &u) { return u.state; });
}

uint16_t BLM_USER_GetDisconnState(uint16_t userHandle)
{
    return ram_value<uint16_t>(userHandle, 0xFFFF, [](const BltUser &u) { return u.disconnState; });
}

uint32_t BLM_USER_GetLMPFeatures(uint16_t userHandle, uint8_t *features)
{
    const BltUser *u = BLM_USER_GetRamUser(userHandle);
    if (u == nullptr || !AZURN_CHECK(features != nullptr, "features != NULL"))
        return 0;
    memcpy(features, u->lmpFeatures, sizeof u->lmpFeatures);
    return 1;
}

uint32_t BLM_USER_HasLMPFeature(uint16_t userHandle, uint32_t bit)
{
    const BltUser *u = BLM_USER_GetRamUser(userHandle);
    return u != nullptr ? BLT_PUM_HasLMPFeature(u, bit) : 0;
}

// The cast drops tasks 32 to 63; ask BLM_USER_IsActiveTask for those. The neutral 0xFFFF looks
// like tasks 0 to 15 being active, so compare with it before testing bits.
uint32_t BLM_USER_GetTasksActive(uint16_t userHandle)
{
    return ram_value<uint32_t>(userHandle, 0xFFFF, [](const BltUser &u) { return u.tasksActive; });
}

uint32_t BLM_USER_GetSupportedTasks(uint16_t userHandle)
{
    return ram_value<uint32_t>(userHandle, 0xFFFF,
                               [](const BltUser &u) { return u.supportedTasks; });
}

uint32_t BLM_USER_IsActiveTask(uint16_t userHandle, uint32_t task)
{
    return ram_value<uint32_t>(userHandle, 0, [task](const BltUser &u) {
        // Task 40 is read by shifting the 64-bit mask right by 40 and keeping the lowest bit;
        // numbers from 64 on answer 0.
        return task < kTaskBits ? u.tasksActive >> task & 1u : 0u;
    });
}

uint32_t BLM_USER_IsSupportedTask(uint16_t userHandle, uint32_t task)
{
    return ram_value<uint32_t>(userHandle, 0, [task](const BltUser &u) {
        return task < kTaskBits ? u.supportedTasks >> task & 1u : 0u;
    });
}

uint16_t BLM_USER_GetLanguage(uint16_t userHandle)
{
    return ram_value<uint16_t>(userHandle, 0xFFFF, [](const BltUser &u) { return u.language; });
}

uint32_t BLM_USER_GetPairingNumericValue(uint16_t userHandle)
{
    return ram_value<uint32_t>(userHandle, 0xFFFFFFFFu,
                               [](const BltUser &u) { return u.pairingNumericValue; });
}

void BLM_USER_SetPairingNumericValue(uint16_t userHandle, uint32_t value)
{
    if (BltUser *u = BLM_USER_GetRamUser(userHandle))
        u->pairingNumericValue = value;
}

void BLM_USER_SetPinCode(uint16_t userHandle, const char *pin)
{
    BltUser *u = BLM_USER_GetRamUser(userHandle);
    if (u == nullptr || !AZURN_CHECK(pin != nullptr, "pin != NULL"))
        return;
    // strncpy does not terminate a text that fills its limit; the last byte cleared here does. Of
    // a PIN of 20 characters the first 16 are kept.
    memset(u->pinCode, 0, sizeof u->pinCode);
    strncpy(u->pinCode, pin, kRamPinCharacters);
}

uint32_t BLM_USER_GetSDPStatus(uint16_t userHandle)
{
    return ram_value<uint32_t>(userHandle, 0, [](const BltUser &u) { return u.sdpStatus; });
}

uint32_t BLM_USER_GetPbapSupportedRepositories(uint16_t userHandle)
{
    return ram_value<uint32_t>(userHandle, 0, [](const BltUser &u) { return u.pbapRepositories; });
}

// The pointer leads into the live slot, so the caller changes the bits in place; it must not be
// kept beyond the time the slot belongs to this user.
uint32_t *BLM_USER_GetSniffDisableBits(uint16_t userHandle)
{
    BltUser *u = BLM_USER_GetRamUser(userHandle);
    return u != nullptr ? &u->sniffDisableBits : nullptr;
}

const uint8_t *BLM_USER_Get_BDAddr(uint16_t userHandle)
{
    const BltUser *u = BLM_USER_GetRamUser(userHandle);
    return u != nullptr ? u->bdAddr : nullptr;
}

uint32_t BLM_USER_minAVRCPis104(uint16_t userHandle)
{
    const BltUser *u = BLM_USER_GetRamUser(userHandle);
    if (u == nullptr) {
        OZL_LOG(BT_USERMNGT, SUP_LOG_WARN, "User not found: %d", userHandle);
        return 0;
    }
    // Either bit is enough, so the method is tested against 0x80 and 0x400 together, that is
    // 0x480.
    return (BLT_PUM_StreamingMethod(u) & (kAvrcp14 | kAvrcp16)) != 0 ? 1 : 0;
}

uint32_t BLM_USER_IsMP3Avoided(uint16_t userHandle)
{
    const BltUser *u = BLM_USER_GetRamUser(userHandle);
    // A user that is not in RAM fails the check here, while most getters answer it quietly.
    if (!AZURN_CHECK(u != nullptr, "FALSE"))
        return 0;
    // behaviour may be null; such a user has no MP3 restriction.
    return u->behaviour != nullptr && (u->behaviour->flagsB & kAvoidMp3) != 0 ? 1 : 0;
}

uint32_t BLM_USER_DoesCodNeedChangeForOPP(uint16_t userHandle)
{
    // Only a handle out of range fails the check; a valid handle without RAM user simply gives 0.
    if (!AZURN_CHECK(userHandle < BLM_USER_MAX_DEVICES, "userHandle < BLM_USER_MAX_DEVICES"))
        return 0;
    return ram_value<uint32_t>(userHandle, 0, [](const BltUser &u) {
        return u.behaviour != nullptr && (u.behaviour->flagsB & BLM_DID_B_FORCE_COD_OPP) != 0;
    });
}

uint32_t BLM_USER_GetCodNeededForOPP(uint16_t userHandle)
{
    if (!AZURN_CHECK(userHandle < BLM_USER_MAX_DEVICES, "userHandle < BLM_USER_MAX_DEVICES"))
        return 0xFFFFFFFFu;
    return ram_value<uint32_t>(userHandle, 0xFFFFFFFFu, [](const BltUser &u) {
        // The class is returned whether or not the force flag is set, so
        // BLM_USER_DoesCodNeedChangeForOPP has to be asked first.
        return u.behaviour != nullptr ? u.behaviour->codForOpp : 0xFFFFFFFFu;
    });
}

uint16_t BLM_USER_AddPNPInformation(uint16_t userHandle, uint16_t attributeId, uint16_t value)
{
    BltUser *u = BLM_USER_GetRamUser(userHandle);
    if (u == nullptr)
        return 0xFFFF;
    // Attribute id 0 marks a free pair, so callers must pass another id or the next call would
    // take the same place. Ids are not compared: a repeated id gets a pair of its own. After a
    // clear, the third pair goes to slot 2.
    for (uint16_t k = 0; k < BLT_PUM_PNP_PAIRS; k++)
        if (u->pnpInfo[k].attributeId == 0) {
            u->pnpInfo[k] = {attributeId, value};
            return k;
        }
    return 0xFFFF;
}

void BLM_USER_ClearPNPInformation(uint16_t userHandle)
{
    if (!AZURN_CHECK(userHandle != BLM_USER_INVALID_HANDLE,
                     "userHandle != BLM_USER_INVALID_HANDLE"))
        return;
    // Zeroing sets each attribute id to 0, which is what makes the pairs free for
    // BLM_USER_AddPNPInformation.
    if (BltUser *u = BLM_USER_GetRamUser(userHandle))
        memset(u->pnpInfo, 0, sizeof u->pnpInfo);
}
}
