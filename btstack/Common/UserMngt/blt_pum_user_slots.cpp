// The RAM user slots: a slot found or taken for a device address, its initialisation, and what
// the lower layers ask of the RAM users.
#include "blt_pum_user.h"

#include "azurn_assert.h"
#include "azurn_log.h"
#include "blm_did.h"
#include "blm_user.h"
#include "blt_pum.h"
#include "bt_hci_eir.h"
#include "bt_hci_interface.h"
#include "bt_hci_security.h"

#include <string.h>

namespace
{

// These two values equal BLT_PUM_ST_STARTING and BLT_PUM_ST_SDP of blt_pum_user_cmds.h and must
// change with them, or active() would protect the wrong users.
constexpr uint8_t kStateStarting = 2;
constexpr uint8_t kStateDiscovery = 3;
constexpr uint32_t kFeatureBits = 64;
constexpr uint32_t kCommandBits = 16;
// The major device class is known when this part of the link's class of device is.
constexpr uint32_t kCoDMajor = 1;
constexpr uint32_t kCoDWhole = 4;

// A reference to the array, not a pointer, so the range loop in BLT_PUM_User_ResetTab knows its
// length.
BltUser (&slots)[BLT_PUM_RAM_SLOTS] = BLTUserMaster.users;

// Linked, starting or discovering: the slot may not be reused.
bool active(const BltUser &u)
{
    // The range test comes first so that a slot without a valid handle is not looked up among the
    // connections. Other states, BLT_PUM_ST_STARTED included, protect a slot only through its
    // link.
    return (u.handle < BLM_USER_MAX_DEVICES && BtK_CM_BBCheckConn(u.handle) != 0) ||
           u.state == kStateStarting || u.state == kStateDiscovery;
}

// Prints the address as three words with the low byte first: bytes 01 02 03 04 05 06 appear as 201
// 403 605.
void log_slot(int32_t level, const char *format, const uint8_t *a)
{
    OZL_LOG(BT_USERMNGT, level, format, a[0] | a[1] << 8, a[2] | a[3] << 8, a[4] | a[5] << 8);
}

bool given(const char *name)
{
    return name != nullptr && name[0] != '\0';
}

} // namespace

extern "C" {

BLT_USER_MASTER BLTUserMaster;

// Zero is a valid handle and a valid flash index, so after the clearing both are set to their
// invalid marks; otherwise an empty slot would pass for user 0 stored in record 0.
void BLT_PUM_User_ResetTab(void)
{
    memset(&BLTUserMaster, 0, sizeof BLTUserMaster);
    for (BltUser &u : slots) {
        u.handle = BLM_USER_INVALID_HANDLE;
        u.flashIndex = BLM_USER_NOT_STORED;
        BLT_SyncMgt_InitAnchor(u.pbServer);
    }
}

// Overwrites the slot whatever it held, so the address and the name must not point into it. A null
// address leaves an empty slot with no handle, which is how a slot is given back.
void BLT_PUM_User_Init(BltUser *user, const uint8_t *bdAddr, const char *name)
{
    if (!AZURN_CHECK(user != nullptr, "user != NULL"))
        return;
    BltUser &u = *user;
    // Every field not named below starts at zero.
    memset(&u, 0, sizeof u);
    if (bdAddr != nullptr) {
        memcpy(u.bdAddr, bdAddr, sizeof u.bdAddr);
        if (BtH_GetCoD(bdAddr, kCoDMajor) != 0xFFFFFFFFu)
            u.classOfDevice = BtH_GetCoD(bdAddr, kCoDWhole);
    }
    // State 1 stands while there is no name. It is set before BLT_PUM_User_GiveName, which raises
    // it to 3.
    u.nameState = 1;
    if (given(name))
        BLT_PUM_User_GiveName(&u, name);
    u.pairingNumericValue = 0xFFFFFFFFu;
    u.remoteIoCapability = 255;
    u.handle = bdAddr != nullptr ? BLM_USER_AssignHandle(bdAddr) : BLM_USER_INVALID_HANDLE;
    u.flashIndex = BLM_USER_NOT_STORED;
    u.didModel = BLM_DID_STANDARD_MODEL;
    u.behaviour = &cBLMDIDStandardBehaviour;
    BLT_DevMgt_Init(&u.phone);
    BLT_DevMgt_Init(&u.bnep);
    BLT_DevMgt_Init(&u.spare);
    BLT_SyncMgt_InitDevice(u.pbServer);
    // The tables are refreshed last, when the slot already has its new handle and its not-stored
    // index.
    BLM_USER_UpdateTabRam();
    BLM_USER_UpdateTabFlash();
}

// One pass looks for the address and notes the candidates for reuse. A match returns at once and
// keeps the user's data, except that a given name replaces the old one. Without a match the new
// user gets an initialised slot, or BLT_PUM_NO_SLOT when every slot is active.
uint16_t BLT_PUM_User_FindAdd(const uint8_t *bdAddr, const char *name)
{
    if (!AZURN_CHECK(bdAddr != nullptr && !BLT_PUM_IsZeroAddress(bdAddr), "bdAddr != NULL"))
        return BLT_PUM_NO_SLOT;
    uint16_t free = BLT_PUM_NO_SLOT, reusable = BLT_PUM_NO_SLOT;
    for (uint16_t i = 0; i < BLT_PUM_RAM_SLOTS; ++i) {
        BltUser &u = slots[i];
        if (memcmp(u.bdAddr, bdAddr, sizeof u.bdAddr) == 0) {
            log_slot(SUP_LOG_DEBUG, "BPUM : FOUND : slot (%x %x %x)", bdAddr);
            if (given(name))
                BLT_PUM_User_GiveName(&u, name);
            return i;
        }
        // This test follows the address comparison, so an active user is still found; it is just
        // not offered for reuse.
        if (active(u))
            continue;
        (BLT_PUM_IsZeroAddress(u.bdAddr) ? free : reusable) = i;
    }
    // An empty slot is preferred, so an inactive user is dropped only when there is none. Later
    // candidates overwrite earlier ones: with slot 0 inactive and slots 1 and 2 empty, slot 2 is
    // taken.
    uint16_t slot = free;
    if (free != BLT_PUM_NO_SLOT) {
        log_slot(SUP_LOG_DEBUG, "BPUM : FREE : use a new slot (%x %x %x)", bdAddr);
    } else if (reusable != BLT_PUM_NO_SLOT) {
        log_slot(SUP_LOG_DEBUG, "BPUM : OLD : Replace an inactive user (%x %x %x)", bdAddr);
        slot = reusable;
    } else {
        log_slot(SUP_LOG_WARN, "BPUM : NO SPACE : No more place left in RAM (%x %x %x)", bdAddr);
        return BLT_PUM_NO_SLOT;
    }
    BLT_PUM_User_Init(&slots[slot], bdAddr, name);
    return slot;
}

// The zero address is refused because empty slots hold it and would match.
uint16_t BLT_PUM_User_Find(const uint8_t *bdAddr)
{
    if (bdAddr == nullptr || BLT_PUM_IsZeroAddress(bdAddr))
        return BLT_PUM_NO_SLOT;
    for (uint16_t i = 0; i < BLT_PUM_RAM_SLOTS; ++i)
        if (memcmp(slots[i].bdAddr, bdAddr, sizeof slots[i].bdAddr) == 0)
            return i;
    return BLT_PUM_NO_SLOT;
}

// A slot of -1 means no slot and is answered quietly, while other values out of range trip the
// check. The 32-bit failure value can't equal a 16-bit flash index.
uint32_t BLT_PUM_User_GetFlashUser(int32_t slot)
{
    if (slot == -1 || !AZURN_CHECK(slot >= 0 && slot < static_cast<int32_t>(BLT_PUM_RAM_SLOTS),
                                   "ramIdx < BLT_PUM_MAXUSERS"))
        return 0xFFFFFFFFu;
    return slots[slot].flashIndex;
}

// Searches the stored records, not the RAM slots. The handle of the match is returned open for
// reading, so the caller must close it with obj_close; null means there is no such record.
OBJ_HANDLE BLT_PUM_Find_User_By_BDAdd(const uint8_t *bdAddr)
{
    if (bdAddr == nullptr)
        return nullptr;
    for (OBJ_HANDLE h = user_find_first(BLM_OBJ_MODE_READ); h != nullptr;) {
        const BLM_USER_FLASH_RECORD *r = static_cast<const BLM_USER_FLASH_RECORD *>(h);
        // The size is tested before the address is read, so a shorter record is passed over
        // without reading beyond its end.
        if (blm_obj_header(h)->size >= USER_FLASH_RECORD_SIZE &&
            memcmp(r->address, bdAddr, sizeof r->address) == 0)
            return h;
        // The next record is looked up from the current handle, so the current one may be closed
        // only afterwards.
        OBJ_HANDLE next = user_find_next(h, BLM_OBJ_MODE_READ);
        obj_close(h);
        h = next;
    }
    return nullptr;
}

void BLT_PUM_SetAllUsersNotIdentified(void)
{
    for (uint16_t handle = 0; handle < BLM_USER_MAX_DEVICES; ++handle) {
        const uint16_t index = BLM_USER_GetFlashIndex(handle);
        if (index >= BLT_PUM_MAXPAIREDDEVICES)
            continue;
        OBJ_HANDLE h = user_find(index, BLM_OBJ_MODE_WRITE);
        if (h == nullptr)
            continue;
        BLM_USER_FLASH_RECORD r{};
        if (blm_obj_header(h)->size >= USER_FLASH_RECORD_SIZE)
            memcpy(&r, h, sizeof r);
        obj_close(h);
        r.identified = 0;
        r.identifiedCompanion = 0;
        user_FlashReplace(&r);
        // The RAM user is cleared as well, since BLT_PUM_User_FlashStore would otherwise write its
        // old identified flags back into the record.
        if (BltUser *u = BLM_USER_GetRamUser(handle)) {
            u->identified = 0;
            u->identifiedAux = 0;
        }
    }
}

// Bits count from the lowest bit of byte 0. Bit 51 is in byte 51 / 8 = 6 at position 51 % 8 = 3,
// mask 0x08.
uint32_t BLT_PUM_HasLMPFeature(const BltUser *user, uint32_t bit)
{
    if (!AZURN_CHECK(user != nullptr && bit < kFeatureBits, "bit < 64"))
        return 0;
    return user->lmpFeatures[bit / 8] >> (bit % 8) & 1u;
}

// An address without a slot gives 0, the same answer as a missing feature;
// BLT_PUM_IsLMPFeaturesAvailableByBdAddr tells whether features are held at all.
uint32_t BLT_PUM_HasLMPFeatureByBdAddr(const uint8_t *address, uint32_t bit)
{
    const uint16_t slot = BLT_PUM_User_Find(address);
    return slot != BLT_PUM_NO_SLOT ? BLT_PUM_HasLMPFeature(&slots[slot], bit) : 0;
}

uint32_t BLT_PUM_IsLMPFeaturesAvailableByBdAddr(const uint8_t *address)
{
    static const uint8_t none[8] = {};
    const uint16_t slot = BLT_PUM_User_Find(address);
    return slot != BLT_PUM_NO_SLOT && memcmp(slots[slot].lmpFeatures, none, sizeof none) != 0 ? 1
                                                                                              : 0;
}

// The RAM user answers first, even if its value is still the initial 255; the stored record is
// opened only for an address without a slot.
uint8_t BLT_PUM_GetRemoteSimplePairingIOcapability(const uint8_t *address)
{
    const uint16_t slot = BLT_PUM_User_Find(address);
    if (slot != BLT_PUM_NO_SLOT)
        return slots[slot].remoteIoCapability;
    OBJ_HANDLE h = BLT_PUM_Find_User_By_BDAdd(address);
    if (h == nullptr)
        return BTH_IOCAPA_UNKNOWN;
    // The value is copied out before obj_close, because the handle is the pointer to the record
    // itself.
    const uint8_t capability = static_cast<const BLM_USER_FLASH_RECORD *>(h)->remoteIoCapability;
    obj_close(h);
    return capability;
}

// Looks in the second command set of the phone, which has 16 bits. A null user or a higher command
// number counts as not supported.
uint32_t BLT_PUM_User_IsATCmdSupported(const BltUser *user, uint32_t command)
{
    if (user == nullptr || command >= kCommandBits)
        return 0;
    return user->phone.commands[1] >> command & 1u;
}

// The old name is cleared first and the last byte is left out of the copy, so the result is
// terminated however long the new name is. The name must not point into the user's own name field.
void BLT_PUM_User_GiveName(BltUser *user, const char *name)
{
    memset(user->name, 0, sizeof user->name);
    strncpy(user->name, name, sizeof user->name - 1);
    user->nameState = 3;
}

// A parameter above 0xFFFF gives null instead of being cut to 16 bits: 0x10005 would otherwise be
// taken for user 5.
BltUser *BLT_PUM_ParamUser(uint32_t param)
{
    return param <= 0xFFFF ? BLM_USER_GetRamUser(static_cast<uint16_t>(param)) : nullptr;
}

BltUser *BLT_PUM_EventUser(uint32_t param)
{
    BltUser *u = BLT_PUM_ParamUser(param);
    if (u == nullptr)
        OZL_LOG(BT_USERMNGT, SUP_LOG_WARN, "User is NULL");
    return u;
}
}
