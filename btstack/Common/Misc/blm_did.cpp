/*
 * Answers the profile code's questions about how a connected device wants to be treated. A query
 * takes a user handle, asks the registered users record for that user's behaviour and reads one
 * field or flag from it, with a fixed answer when there is no record or no behaviour. A second
 * path goes by model id through the linked list of devices, which ends in the built-in default
 * entry, so a lookup there gives an entry even for an unknown model.
 */
#include "blm_did.h"
#include "blm_did_links.h"
#include "blm_did_users.h"

#include "azurn_log.h"
#include "azurn_record.h"

#include <string.h>

namespace
{

// Being constexpr, this is evaluated before run-time initialisers start, so the default device can
// point at the result from the beginning.
constexpr BLM_DID_BEHAVIOR_T standard()
{
    BLM_DID_BEHAVIOR_T b{};
    b.sniffPeriod = b.sniffAttempt = b.sniffTimeout = b.sniffTimer = 0xFFFF;
    b.codForOpp = 0xFFFFFFFF;
    // 28 is the number the method keyword tables give for DEFAULT.
    b.telMethod = b.syncMethod = b.callHistoryMethod = b.simMethod = 28;
    b.defaultCharset = 255;
    b.mapMsgTypeFilter = 255;
    b.flagsA = 0x0C;
    b.flagsD = 0x18;
    return b;
}

// Ends the list with its null next pointer; not const because the list links entries through
// non-const pointers.
BLM_DID_DEVICE_T default_device = {
    nullptr, BLM_DID_STANDARD_MODEL, nullptr, nullptr, nullptr, &cBLMDIDStandardBehaviour, 0, 0, 0,
    0};

// Null both when no users record is registered and when the record has no behaviour for the
// handle, so callers need one test for the two cases.
const BLM_DID_BEHAVIOR_T *behavior_of(uint16_t userHandle)
{
    const BLM_DID_USERS *users = BLM_DID_Users();
    return users != nullptr ? users->behaviour(userHandle) : nullptr;
}

// A flag of the user's behaviour; 0 without user.
uint8_t flag(uint16_t userHandle, uint8_t BLM_DID_BEHAVIOR_T::*flags, uint8_t bit)
{
    const BLM_DID_BEHAVIOR_T *b = behavior_of(userHandle);
    return b != nullptr && (b->*flags & bit) ? 1 : 0;
}

// size must be at least 1, as the last byte is written before any test. With size 8, "Handset 12"
// is cut to the 7 characters "Handset" and the end mark.
void copy_name(const char *name, char *buffer, uint32_t size)
{
    buffer[size - 1] = '\0';
    if (name != nullptr && size > 1) {
        strncpy(buffer, name, size - 1);
        buffer[size - 1] = '\0';
    }
}

} // namespace

AZURN_RECORD_CALLS(BLM_DID_LINKS, BLM_DID_RegisterLinks, BLM_DID_Links)
AZURN_RECORD_CALLS(BLM_DID_USERS, BLM_DID_RegisterUsers, BLM_DID_Users)

extern "C" {

const BLM_DID_BEHAVIOR_T cBLMDIDStandardBehaviour = standard();
BLM_DID_DEVICE_T *cBLMDIDPhoneExceptions = &default_device;

// The first match wins, so an entry put at the front hides a later one with the same id.
const BLM_DID_DEVICE_T *BLM_DID_ModelToDevice(uint16_t modelId)
{
    for (const BLM_DID_DEVICE_T *d = cBLMDIDPhoneExceptions; d != nullptr; d = d->next)
        if (d->modelId == modelId)
            return d;
    return &default_device;
}

void BLM_DID_GetModelNameFromId(uint16_t modelId, char *buffer, uint32_t size)
{
    copy_name(BLM_DID_ModelToDevice(modelId)->model, buffer, size);
}

void BLM_DID_GetVendorNameFromId(uint16_t modelId, char *buffer, uint32_t size)
{
    copy_name(BLM_DID_ModelToDevice(modelId)->vendor, buffer, size);
}

// Has the signature of BLM_DID_SNIFF_FN, so a behaviour can carry it as its sniffHandler; the dump
// recognises it by its address.
void BLM_DID_DisableSniffMode(const uint8_t *address)
{
    OZL_LOG(BT_DID, SUP_LOG_DEBUG, "BLM_DID_DisableSniffMode");
    if (const BLM_DID_LINKS *links = BLM_DID_Links())
        links->enable_sniff_mode(address, 0, BLM_DID_SNIFF_REASON);
}

void BLM_DID_GSM_Init(void) {}

void BLM_DID_RegisterGSMCallBack(void *) {}

uint16_t BLM_DID_Get_MaxObexMTU(uint16_t userHandle)
{
    const BLM_DID_BEHAVIOR_T *b = behavior_of(userHandle);
    // A stored 0 means no limit, so it becomes the largest 16-bit value and callers can take a
    // plain minimum.
    return b == nullptr || b->maxObexMtu == 0 ? 0xFFFF : b->maxObexMtu;
}

uint8_t BLM_DID_GetSBCminBitpool(uint16_t userHandle)
{
    const BLM_DID_BEHAVIOR_T *b = behavior_of(userHandle);
    return b != nullptr ? b->sbcMinBitpool : 0;
}

uint8_t BLM_DID_ShouldConnectAVRCPbeforeA2DP(uint16_t userHandle)
{
    return flag(userHandle, &BLM_DID_BEHAVIOR_T::flagsD, BLM_DID_D_AVRCP_FIRST);
}

uint8_t BLM_DID_IsAVRCPbrowsingForbidden(uint16_t userHandle)
{
    return flag(userHandle, &BLM_DID_BEHAVIOR_T::flagsD, BLM_DID_D_FORBID_AVRCP_BROWSING);
}

uint8_t BLM_DID_IsDelayedAvrcp13InitRequired(uint16_t userHandle)
{
    return flag(userHandle, &BLM_DID_BEHAVIOR_T::flagsE, BLM_DID_E_DELAY_AVRCP13);
}

uint8_t BLM_DID_MAP_MmsNoMIME(uint16_t userHandle)
{
    return flag(userHandle, &BLM_DID_BEHAVIOR_T::flagsE, BLM_DID_E_MAP_MMS_NOMIME);
}

uint8_t BLM_DID_MAP_EmailNoMIME(uint16_t userHandle)
{
    return flag(userHandle, &BLM_DID_BEHAVIOR_T::flagsE, BLM_DID_E_MAP_EMAIL_NOMIME);
}

uint8_t BLM_DID_MAP_MsgTypeFilter(uint16_t userHandle)
{
    const BLM_DID_BEHAVIOR_T *b = behavior_of(userHandle);
    // 255 is also what the standard behaviour holds, so a missing user is treated like a standard
    // one.
    return b != nullptr ? b->mapMsgTypeFilter : 255;
}

uint8_t BLM_DID_Get_Default_Charset(uint16_t userHandle)
{
    const BLM_DID_BEHAVIOR_T *b = behavior_of(userHandle);
    return b != nullptr ? b->defaultCharset : 255;
}

uint8_t BLM_DID_RoleBeSlaveForA2DP(uint16_t userHandle)
{
    return flag(userHandle, &BLM_DID_BEHAVIOR_T::flagsA, BLM_DID_A_ROLE_SLAVE_A2DP);
}

uint32_t BLM_DID_Get_AVHFP_Behaviour(uint16_t userHandle)
{
    const BLM_DID_BEHAVIOR_T *b = behavior_of(userHandle);
    return b != nullptr ? b->avhfpMethod : 0;
}

// The behaviour's setting decides when it is 1 or 2; otherwise the remote's features do.
uint8_t BLM_DID_ShouldOpenA2DPsignalingOnly(uint16_t userHandle)
{
    const BLM_DID_USERS *users = BLM_DID_Users();
    const BLM_DID_BEHAVIOR_T *b = users != nullptr ? users->behaviour(userHandle) : nullptr;
    if (b == nullptr)
        return 0;
    switch (b->a2dpSignalingOnly) {
    case 1:
        return 1;
    case 2:
        return 0;
    default: {
        const uint8_t features = users->remote_features(userHandle);
        // Bit 0 must be set and bit 5 clear: 0x01 gives 1, while 0x21 and 0x20 give 0.
        return (features & 0x01) && !(features & 0x20) ? 1 : 0;
    }
    }
}

uint8_t BLM_DID_IsAtSyncStepRequestForced(uint16_t)
{
    return 0;
}

uint8_t BLM_DID_SkipCpbrSizeRsp(uint16_t)
{
    return 0;
}
}
