/*
 * Packs the Bluetooth host's state into a fixed byte image, keeps it in the object store and
 * unpacks it after the host's deep sleep. Saving builds the image from the globals and the
 * driver's record, then creates or replaces the stored object if the content differs. Restoring
 * reads the fields back from the same offsets, so a change of layout must be made in both
 * directions. The wake-up entry sets the link state first, restores the context next and wakes the
 * controller last.
 */
#include "bt_hci_csr_lpm_context.h"

#include "azurn_log.h"
#include "blm_objects.h"
#include "bt_hci_bytes.h"
#include "bt_hci_csr_h4ds.h"
#include "bt_hci_host.h"
#include "bt_hci_init.h"

#include "vantordb/object_store.h"

#include <cstring>

namespace
{

// Places in the object.
constexpr uint32_t kSizeAt = 16;
constexpr uint32_t kAddressAt = 20;
constexpr uint32_t kAclLengthAt = 26;
constexpr uint32_t kAclTotalAt = 28;
constexpr uint32_t kScoLengthAt = 30;
constexpr uint32_t kScoTotalAt = 32;
constexpr uint32_t kFeaturesAt = 34;
constexpr uint32_t kTicksAt = 42;
// Eight bytes, 48 to 55, so the field ends exactly where the area begins at 56.
constexpr uint32_t kPeriodAt = 48;
// Places in the area: the lock's storage first (zero), then the audio and SCO fields.
constexpr uint32_t kLockBytes = 24;
// Area places count from CSR_LPM_AREA_OFFSET, not from the image's start: the audio state is byte
// 56 + 24 = 80 of the image.
constexpr uint32_t kAudioStateAt = 24;
constexpr uint32_t kAudioStepAt = 25;
constexpr uint32_t kResultSlotAt = 28;
constexpr uint32_t kSourceAt = 32;
constexpr uint32_t kSinkAt = 34;
constexpr uint32_t kScoStateAt = 36;
constexpr uint32_t kScoHandleAt = 40;
constexpr uint32_t kScoConnHandleAt = 42;
constexpr uint32_t kScoSlotAt = 44;
// Eight words of four bytes, 48 to 79, which end right before kActiveScoAt.
constexpr uint32_t kScoWordsAt = 48;
constexpr uint32_t kActiveScoAt = 80; // no SCO context is ever active here: always null

// Stores the low half first: 0x12345678 goes out as 0x5678, then 0x1234.
void put32(uint8_t *p, uint32_t v)
{
    BtH_Put16(p, static_cast<uint16_t>(v));
    BtH_Put16(p + 2, static_cast<uint16_t>(v >> 16));
}

// The handle found also serves as a pointer to the object's bytes, and the caller has to close it.
// Null means that no context is stored.
OBJ_HANDLE find_context(uint32_t mode)
{
    return obj_find(0, CSR_LPM_CLASS, 0, BLM_OBJ_KEY, mode);
}

} // namespace

extern "C" {

void BtHCsrLpmContextImage(const BtHCsrInitInfo *info, uint8_t image[CSR_LPM_SIZE])
{
    // Zeroing comes first so that the gaps between fields are equal in every image; otherwise the
    // comparison in BtHCsrSaveLpmContext could see a change where there is none.
    std::memset(image, 0, CSR_LPM_SIZE);
    put32(image, CSR_LPM_CLASS);
    put32(image + kSizeAt, CSR_LPM_SIZE);
    std::memcpy(image + kAddressAt, BtHHost.localAddress, 6);
    BtH_Put16(image + kAclLengthAt, BtHHost.BtHHC.aclPktLength);
    BtH_Put16(image + kAclTotalAt, BtHHost.BtHHC.aclTotalPkts);
    BtH_Put16(image + kScoLengthAt, BtHStartUp.scoPktLength);
    BtH_Put16(image + kScoTotalAt, BtHStartUp.scoTotalPkts);
    std::memcpy(image + kFeaturesAt, BtHHost.localFeatures, 8);
    // Without a record the image carries the host context alone, and the wake-up settings and the
    // area remain zero.
    if (info == nullptr)
        return;
    BtH_Put16(image + kTicksAt, info->wakeUpTicks);
    // The 64-bit period is stored as two halves, the low one at 48 and the high one at 52.
    put32(image + kPeriodAt, static_cast<uint32_t>(info->wakeUpPeriodMs));
    put32(image + kPeriodAt + 4, static_cast<uint32_t>(info->wakeUpPeriodMs >> 32));
    uint8_t *a = image + CSR_LPM_AREA_OFFSET;
    a[kAudioStateAt] = info->audioState;
    a[kAudioStepAt] = info->audioStep;
    // An address would mean nothing after a restart, so the pointer is kept as the field's place:
    // 32 for the source, 34 for the sink. Zero can stand for no slot because the lock's storage
    // lies there.
    const uint32_t slot = info->resultSlot == &info->pcmSourceId ? kSourceAt
                          : info->resultSlot == &info->pcmSinkId ? kSinkAt
                                                                 : 0;
    put32(a + kResultSlotAt, slot);
    BtH_Put16(a + kSourceAt, info->pcmSourceId);
    BtH_Put16(a + kSinkAt, info->pcmSinkId);
    put32(a + kScoStateAt, info->scoState);
    a[kScoHandleAt] = info->scoHandle;
    BtH_Put16(a + kScoConnHandleAt, info->scoConnHandle);
    put32(a + kScoSlotAt, info->scoSlot);
    for (uint32_t i = 0; i < 8; ++i)
        put32(a + kScoWordsAt + 4 * i, info->scoWords[i]);
    put32(a + kActiveScoAt, 0);
    static_assert(kLockBytes <= kAudioStateAt, "the lock's storage comes first");
}

void BtHCsrSaveLpmContext(void)
{
    uint8_t image[CSR_LPM_SIZE];
    BtHCsrLpmContextImage(BtHCsrRecord(), image);
    OBJ_HANDLE h = find_context(BLM_OBJ_MODE_WRITE);
    if (h == nullptr) {
        h = obj_create(image, CSR_LPM_SIZE, 0);
        // Compares the 164 bytes from the address on. The 20 before them hold the class, the size
        // and 12 bytes that the image leaves zero.
        if (h != nullptr)
            OZL_LOG(BT_CSR, SUP_LOG_INFO, "CSR : LPM context created");
    } else if (std::memcmp(static_cast<const uint8_t *>(h) + kAddressAt, image + kAddressAt,
                           CSR_LPM_SIZE - kAddressAt) == 0) {
        OZL_LOG(BT_CSR, SUP_LOG_INFO, "CSR : LPM context has not changed");
    } else {
        // From here on h is the handle returned by the replacement; if that is null there is
        // nothing to close.
        h = obj_replace(h, image, CSR_LPM_SIZE, 0);
        if (h != nullptr)
            OZL_LOG(BT_CSR, SUP_LOG_INFO, "CSR : LPM context updated");
    }
    if (h != nullptr)
        obj_close(h);
}

uint32_t BtHCsrRestoreLpmContext(void)
{
    OBJ_HANDLE h = find_context(BLM_OBJ_MODE_READ);
    if (h == nullptr) {
        AZURN_LOG_AT(BT_CSR, SUP_LOG_WARN, "CSR : LPM Wake Up recovering failed");
        return 0;
    }
    OZL_LOG(BT_CSR, SUP_LOG_INFO, "CSR : LPM Wake Up recovering OK");
    uint8_t image[CSR_LPM_SIZE];
    // Copied out whole so that the object can be closed before the fields are used.
    std::memcpy(image, h, CSR_LPM_SIZE);
    obj_close(h);
    std::memcpy(BtHHost.localAddress, image + kAddressAt, 6);
    BtHHost.BtHHC.aclPktLength = BtH_U16(image + kAclLengthAt);
    BtHHost.BtHHC.aclTotalPkts = BtH_U16(image + kAclTotalAt);
    BtHStartUp.scoPktLength = BtH_U16(image + kScoLengthAt);
    BtHStartUp.scoTotalPkts = BtH_U16(image + kScoTotalAt);
    std::memcpy(BtHHost.localFeatures, image + kFeaturesAt, 8);
    BtHCsrInitInfo *info = BtHCsrRecord();
    // The host context is already back at this point, so the result is 1 even without a record to
    // fill.
    if (info == nullptr)
        return 1;
    info->wakeUpTicks = BtH_U16(image + kTicksAt);
    // The high half is widened before the shift; shifting a 32-bit value by 32 would be undefined.
    info->wakeUpPeriodMs =
        BtH_U32(image + kPeriodAt) | static_cast<uint64_t>(BtH_U32(image + kPeriodAt + 4)) << 32;
    const uint8_t *a = image + CSR_LPM_AREA_OFFSET;
    info->audioState = a[kAudioStateAt];
    info->audioStep = a[kAudioStepAt];
    const uint32_t slot = BtH_U32(a + kResultSlotAt);
    // Turns the stored place back into a pointer into the present record, which may lie at another
    // address than when it was saved. Values other than 32 and 34 give null.
    info->resultSlot = slot == kSourceAt ? &info->pcmSourceId
                       : slot == kSinkAt ? &info->pcmSinkId
                                         : nullptr;
    info->pcmSourceId = BtH_U16(a + kSourceAt);
    info->pcmSinkId = BtH_U16(a + kSinkAt);
    info->scoState = BtH_U32(a + kScoStateAt);
    info->scoHandle = a[kScoHandleAt];
    info->scoConnHandle = BtH_U16(a + kScoConnHandleAt);
    info->scoSlot = BtH_U32(a + kScoSlotAt);
    for (uint32_t i = 0; i < 8; ++i)
        info->scoWords[i] = BtH_U32(a + kScoWordsAt + 4 * i);
    return 1;
}

void BtH_CSR_WakeUpBTAfterDeepSleep(void)
{
    // The link's state is set before the restore and before BtH_CSR_WakeUpBT, which must find it
    // in place.
    BtHCsrH4dsConfigured = 1;
    BtHCsrH4dsRecovering = 1;
    BtHCsrH4dsSyncState = 5;
    BtHCsrH4dsLastLinkMsg = 5;
    BtHCsrH4dsSleepRequested = 0;
    BtHCsrH4dsWakeEngaged = 0;
    BtHCsrH4dsPeerAwake = 0;
    BtHCsrH4dsAwake = 0;
    // The result is not used: the controller is woken even when no context was stored.
    BtHCsrRestoreLpmContext();
    BtH_CSR_WakeUpBT();
}

} // extern "C"
