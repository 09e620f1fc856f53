// The copy between a RAM user and its paired-user record. The record keeps the link key and the
// PIN: nothing here logs either, nor the short code.
#include "blt_pum_user.h"

#include "azurn_assert.h"
#include "azurn_init.h"
#include "azurn_log.h"
#include "azurn_msgs.h"
#include "blm_did.h"
#include "blm_meacx.h"
#include "blm_user.h"
#include "blt_pum.h"
#include "ketl/ketl_utf8.h"
#include "ozl/supervis.h"

#include <string.h>

namespace
{

// The short code has eight characters; the RAM user keeps one more place for the terminator.
constexpr uint32_t kShortCodeLength = 8;
constexpr uint16_t kPhoneMarker = 0xFFFF;

// BLT_PUM_User_ReadRecord copies the phone block and the marker in a single memcpy, which is right
// only while the marker lies exactly where commands[2] falls in BLT_DevMgt.
static_assert(offsetof(BLM_USER_FLASH_RECORD, marker312) -
                      offsetof(BLM_USER_FLASH_RECORD, phoneBlock) ==
                  offsetof(BLT_DevMgt, commands) + 2 * sizeof(uint16_t),
              "the third command set of the phone block is the record's marker");

bool zero_key(const uint8_t *key)
{
    static const uint8_t zero[16] = {};
    return memcmp(key, zero, sizeof zero) == 0;
}

// The link key as the masking routines take it.
void key_mask(const uint8_t *key, uint16_t mask[8])
{
    memcpy(mask, key, 16);
}

// Copies at most size - 1 bytes of a text that may lack its terminator, cuts an incomplete
// UTF-8 end and terminates.
void copy_utf8(char *destination, size_t size, const char *source, size_t sourceSize)
{
    // The search for the terminator stops at the end of the source or at the last place before the
    // terminator, whichever comes first. With a size of 5, three letters and a two-byte character
    // give n = 4, and the half character left at the end is then removed.
    const size_t n = strnlen(source, sourceSize < size - 1 ? sourceSize : size - 1);
    memcpy(destination, source, n);
    destination[n] = '\0';
    KETL_CHARSET_Utf8RemoveBadTrailingChar(reinterpret_cast<uint8_t *>(destination));
}

// Builds the complete image of the record in memory, cleared first so that fields not set below
// are zero. It doesn't touch the store; BLT_PUM_User_FlashStore writes the result.
void build_record(BLM_USER_FLASH_RECORD &r, const BltUser &u)
{
    memset(&r, 0, sizeof r);
    r.header.number = u.flashIndex;
    memcpy(r.address, u.bdAddr, sizeof r.address);
    r.classOfDevice = u.classOfDevice;
    copy_utf8(r.name, sizeof r.name, u.name, sizeof u.name);
    memcpy(r.linkKey, u.linkKey, sizeof r.linkKey);
    r.linkKeyType = u.linkKeyType;
    r.remoteIoCapability = u.remoteIoCapability;
    r.userHandle = static_cast<uint8_t>(u.handle);
    r.reserved300 = 0;
    r.modelId = u.didModel;
    r.identifiedCompanion = u.identifiedAux;
    r.userByte = u.aux;
    r.identified = u.identified;
    memcpy(r.phoneBlock, &u.phone, sizeof r.phoneBlock);
    // Takes the place of the phone's third command set, so a user read back has 0xFFFF in
    // commands[2] whatever the RAM user held before.
    r.marker312 = kPhoneMarker;
    memcpy(r.profileBlock, u.pbServer, sizeof r.profileBlock);
    memcpy(r.streamingBlock, u.streaming, sizeof r.streamingBlock);
    memcpy(r.networkBlock, &u.bnep, sizeof r.networkBlock);
    r.mapSupported = u.mapSupported;
    r.iapSupported = u.iapSupported;
    uint16_t mask[8];
    key_mask(u.linkKey, mask);
    // The link key is the mask of the short code, so the two must be written together: a record
    // with a new key and an old masked code could not be read back correctly.
    BLM_MEACX_Misc_EncryptPIN(r.maskedPin, reinterpret_cast<const uint8_t *>(u.shortCode),
                              kShortCodeLength, mask);
    memcpy(r.pinCode, u.pinCode, sizeof r.pinCode);
    r.userWord = u.connectionCounter;
    r.userFlag = u.umStoredFlag != 0 ? 1 : 0;
    r.servicesDiscovered = u.servicesDiscovered;
    r.atSmsSupported = u.atSmsSupported;
}

} // namespace

extern "C" {

// Sets the fields the record knows and leaves the others of the RAM user as they are, so a reused
// slot needs BLT_PUM_User_Init first. The record is only read, and its handle stays the caller's.
void BLT_PUM_User_ReadRecord(BltUser *user, const BLM_USER_FLASH_RECORD *record)
{
    if (!AZURN_CHECK(user != nullptr && record != nullptr, "user != NULL"))
        return;
    BltUser &u = *user;
    const BLM_USER_FLASH_RECORD &r = *record;
    // The key is copied first because the unmasking of the short code below depends on it.
    memcpy(u.linkKey, r.linkKey, sizeof u.linkKey);
    u.linkKeyType = r.linkKeyType;
    u.remoteIoCapability = r.remoteIoCapability;
    if (!zero_key(u.linkKey)) {
        uint16_t mask[8];
        key_mask(u.linkKey, mask);
        BLM_MEACX_Misc_DecryptPIN(reinterpret_cast<uint8_t *>(u.shortCode), r.maskedPin,
                                  kShortCodeLength, mask);
    }
    u.shortCode[kShortCodeLength] = '\0';
    memcpy(u.bdAddr, r.address, sizeof u.bdAddr);
    u.classOfDevice = r.classOfDevice;
    copy_utf8(u.name, sizeof u.name, r.name, sizeof r.name);
    // State 2 marks a name taken from the record, against 3 for one set by BLT_PUM_User_GiveName.
    u.nameState = 2;
    u.handle = r.userHandle;
    u.flashIndex = static_cast<uint16_t>(r.header.number);
    // For a device not identified the stored model is ignored and model 1 is used, so an old
    // identification doesn't choose the behaviour.
    if (r.identified == 0) {
        u.didModel = 1;
        u.identified = 0;
    } else {
        u.didModel = r.modelId;
        u.identified = 1;
    }
    const BLM_DID_DEVICE_T *device = BLM_DID_ModelToDevice(u.didModel);
    // A model missing from the table falls back to the standard behaviour, so the pointer is never
    // null after a read.
    u.behaviour = device != nullptr ? device->behavior : &cBLMDIDStandardBehaviour;
    u.identifiedAux = r.identifiedCompanion;
    u.aux = r.userByte;
    // The length runs past the phone block on purpose, to take in the marker behind it as the
    // third command set.
    memcpy(&u.phone, r.phoneBlock, sizeof r.phoneBlock + sizeof r.marker312);
    memcpy(u.pbServer, r.profileBlock, sizeof u.pbServer);
    // Only the low six bits of the first element survive the load: 0xC5 becomes 0x05.
    u.pbServer[0] &= 0x3F;
    memcpy(u.streaming, r.streamingBlock, sizeof u.streaming);
    memcpy(&u.bnep, r.networkBlock, sizeof u.bnep);
    u.mapSupported = r.mapSupported;
    u.iapSupported = r.iapSupported;
    memcpy(u.pinCode, r.pinCode, sizeof u.pinCode);
    // A damaged or converted record may lack the terminator.
    u.pinCode[sizeof u.pinCode - 1] = '\0';
    u.connectionCounter = r.userWord;
    u.atSmsSupported = r.atSmsSupported;
    u.servicesDiscovered = r.servicesDiscovered != 0 ? 1 : 0;
    u.umStoredFlag = r.userFlag != 0 ? 1 : 0;
    // A stop in progress is not part of the record, so a loaded user starts without one.
    u.beingStopped = 0;
}

void BLT_PUM_User_CopyFromFlash(BltUser *user, const BLM_USER_FLASH_RECORD *record)
{
    BLT_PUM_User_ReadRecord(user, record);
    if (user != nullptr && record != nullptr && user->identified != 0)
        OZL_LOG(BT_DID, SUP_LOG_INFO, "DID: load user with behavior : %d", user->didModel);
}

// Creates a record when replace is 0 and otherwise rewrites the user's own. Returns 1 when stored
// and 0 on failure; a failure also tells the applications and asks for the user to be stopped.
uint32_t BLT_PUM_User_FlashStore(BltUser *user, uint32_t replace)
{
    if (!AZURN_CHECK(user != nullptr, "user != NULL"))
        return 0;
    BLM_USER_FLASH_RECORD r;
    build_record(r, *user);
    // The record was built with the bad handle, so the new one goes into both the RAM user and the
    // record; otherwise the two would disagree after the next load.
    if (user->handle >= BLM_USER_MAX_DEVICES) {
        OZL_LOG(BT_USERMNGT, SUP_LOG_CRIT, "Rank has been corrupted");
        user->handle = BLM_USER_AssignHandle(user->bdAddr);
        r.userHandle = static_cast<uint8_t>(user->handle);
    }
    const int32_t done = replace == 0 ? user_FlashCreate(&r) : user_FlashReplace(&r);
    uint32_t result = 1;
    if (done == 0) {
        AZURN_CHECK(false, "FALSE");
        OZL_LOG(BT_USERMNGT, SUP_LOG_CRIT,
                replace == 0 ? "User creation failed: MEM FULL"
                             : "User replacement failed: MEM FULL");
        BLT_PUM_Notify(MFLASH_EVT_MEM_FULL, 0);
        // The stop is posted, not called, so it is handled as a message of its own and the user
        // still exists when this function returns.
        sup_post_message(BPUM, MBPUM_CMD_STOP_USER, user->handle);
        result = 0;
    } else {
        OZL_LOG(BT_USERMNGT, SUP_LOG_DEBUG,
                replace == 0 ? "New user saved in flash : UserHandle = %d"
                             : "User updated (or not:)): UserHandle = %d",
                user->handle);
        // The record's number is taken back from the image, so that a later replacement finds the
        // record just created.
        user->flashIndex = static_cast<uint16_t>(r.header.number);
    }
    // The table is refreshed after a failure too.
    BLM_USER_UpdateTabFlash();
    return result;
}
}
