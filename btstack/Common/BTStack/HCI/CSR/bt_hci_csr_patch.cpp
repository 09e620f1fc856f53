// The driver's record, the patches it downloads and the choice among them.
#include "azurn_assert.h"
#include "azurn_log.h"
#include "bt_hci_csr.h"

#include <mutex>

namespace
{

// One row per chip and firmware build. The size counts 16-bit words, the unit in which the patch
// steps walk the records.
struct BuiltIn {
    uint16_t chip;
    uint16_t build;
    const uint16_t *data;
    const uint16_t *size;
    const char *log;
};

// The chip maker's firmware images are not shipped with these sources: each is empty.
const BuiltIn kBuiltIns[] = {
    {CSR_CHIP_8810, CSR_FIRWMARE_A04, CSR8810A04PatchData, &CSR8810A04PatchDataSize,
     "CSR : Using CSR 8810 - A04 patch"},
    {CSR_CHIP_8811, CSR_FIRWMARE_A06, CSR8811A06PatchData, &CSR8811A06PatchDataSize,
     "CSR : Using CSR 8811 - A06 patch"},
    {CSR_CHIP_8811, CSR_FIRWMARE_A08, CSR8811A08PatchData, &CSR8811A08PatchDataSize,
     "CSR : Using CSR 8811 - A08 patch"},
    {CSR_CHIP_8311, CSR_FIRWMARE_A06, CSR8311A06PatchData, &CSR8311A06PatchDataSize,
     "CSR : Using CSR 8311 - A06 patch"},
    {CSR_CHIP_8311, CSR_FIRWMARE_A08, CSR8311A08PatchData, &CSR8311A08PatchDataSize,
     "CSR : Using CSR 8311 - A08 patch"},
};

// Taking on the slot's record, by whichever thread comes first.
std::mutex record_taking;

// Serves the error log of built_in alone. The 8310 does not come this far, as BtHCsrIdentifyPatch
// deals with it earlier.
const char *chip_name(uint16_t chip)
{
    switch (chip) {
    case CSR_CHIP_8810:
        return "8810";
    case CSR_CHIP_8811:
        return "8811";
    default:
        return "8311";
    }
}

bool built_in(BtHCsrInitInfo *info)
{
    for (const BuiltIn &b : kBuiltIns) {
        // Chip and build must both match. Without a match the record's patch fields are left as
        // they were.
        if (b.chip == info->chip && b.build == info->fwVersion) {
            OZL_LOG(BT_CSR, SUP_LOG_INFO, "%s", b.log);
            info->patchData = b.data;
            info->patchSize = *b.size;
            return true;
        }
    }
    AZURN_LOG_AT(BT_CSR, SUP_LOG_ERR, "CSR : CSR %s firmware version 0x%04x no recognized",
                 chip_name(info->chip), info->fwVersion);
    AZURN_CHECK(false, "FALSE");
    return false;
}

void attach_dsp_patch(BtHCsrInitInfo *info)
{
    const bool a08 = info->fwVersion == CSR_FIRWMARE_A08;
    if (a08 && info->chip == CSR_CHIP_8311) {
        OZL_LOG(BT_CSR, SUP_LOG_INFO, "CSR : Using CSR 8311 - A08 DSP patch");
    } else if (a08 && info->chip == CSR_CHIP_8811) {
        OZL_LOG(BT_CSR, SUP_LOG_INFO, "CSR : Loading CSR 8811 - A08 DSP patch");
    } else {
        // Cleared so that a DSP patch attached in an earlier run does not stay with a chip or
        // build that takes none.
        info->dspPatchData = nullptr;
        info->dspPatchBlocks = 0;
        return;
    }
    // The 8311 and the 8811 at A08 share the same DSP data.
    info->dspPatchData = CSR8311A08DuomaPatchData;
    info->dspPatchBlocks = CSR8311A08DuomaPatchDataSize;
}

} // namespace

extern "C" {

// One element because C++ has no empty arrays. The size beside it is what counts: with 0 the patch
// step ends its list at once and sends nothing.
const uint16_t CSR8810A04PatchData[1] = {0};
const uint16_t CSR8810A04PatchDataSize = 0;
const uint16_t CSR8811A06PatchData[1] = {0};
const uint16_t CSR8811A06PatchDataSize = 0;
const uint16_t CSR8811A08PatchData[1] = {0};
const uint16_t CSR8811A08PatchDataSize = 0;
const uint16_t CSR8311A06PatchData[1] = {0};
const uint16_t CSR8311A06PatchDataSize = 0;
const uint16_t CSR8311A08PatchData[1] = {0};
const uint16_t CSR8311A08PatchDataSize = 0;
const uint16_t CSR8311A08DuomaPatchData[1] = {0};
const uint16_t CSR8311A08DuomaPatchDataSize = 0;

// Two records of key, length and one word: 0x01FE gets 0x6590 and 0x01AB gets 0. Step 3 of the
// start-up passes the length 6 by hand, so the two must change together.
const uint16_t BtHCsrPlatformPatch[6] = {0x01FE, 1, 0x6590, 0x01AB, 1, 0x0000};

// Null until BtHCsrRecord finds the slot filled; read it through that function, which also sets up
// the lock.
BtHCsrInitInfo *BtHCsrInfo;

BtHCsrInitInfo *BtHCsrRecord(void)
{
    // Held over both the test and the set-up, so two threads arriving together cannot initialise
    // the record's lock twice.
    std::lock_guard<std::mutex> guard(record_taking);
    if (BtHCsrInfo == nullptr) {
        // An empty slot leaves the pointer null, and the next call looks again, so a record may be
        // supplied later.
        BtHCsrInfo = static_cast<BtHCsrInitInfo *>(BtH_InitInfo[BTH_INITINFO_CSR]);
        // Each record given gets its lock as it is taken on; it lives as long as the record.
        if (BtHCsrInfo != nullptr)
            AZURN_CHECK_CALL(sup_mutex_init(&BtHCsrInfo->lock, 1));
    }
    return BtHCsrInfo;
}

void BtHCsrLock(BtHCsrInitInfo *info)
{
    // The record must have come from BtHCsrRecord, as the lock is initialised there. Pair each
    // call with BtHCsrUnlock.
    sup_mutex_lock(&info->lock);
}

void BtHCsrUnlock(BtHCsrInitInfo *info)
{
    sup_mutex_unlock(&info->lock);
}

// Returns 1 when the start-up can go on, with or without a patch, and 0 when the chip is unknown
// or no built-in patch fits.
int32_t BtHCsrIdentifyPatch(BtHCsrInitInfo *info)
{
    // Relies on CSR_CHIP_8811 being the highest of the known chip values.
    if (info->chip > CSR_CHIP_8811) {
        AZURN_LOG_AT(BT_CSR, SUP_LOG_ERR, "CSR chip hardware version not specified or unknown!");
        AZURN_CHECK(false, "FALSE");
        return 0;
    }
    if ((info->flags & CSR_INIT_LOAD_PATCH) == 0) {
        OZL_LOG(BT_CSR, SUP_LOG_INFO, "CSR : patch not requested");
        return 1;
    }
    // Patch data already in the record wins over the table, and the firmware version is not
    // compared. A built-in patch chosen by an earlier run is found here too, since built_in stores
    // it in the same field.
    if (info->patchData != nullptr) {
        OZL_LOG(BT_CSR, SUP_LOG_INFO, "CSR : external patch provided");
    } else if (info->chip == CSR_CHIP_8310) {
        // The 8310 has no row in the table, so without external data the result is 0 whatever its
        // build; the check merely reports an unexpected version.
        AZURN_LOG_AT(BT_CSR, SUP_LOG_ERR, "CSR : Loading CSR 8310 - A04 FAIL");
        AZURN_CHECK(info->fwVersion == CSR_FIRWMARE_A04,
                    "CSR_FIRWMARE_A04 == BtHCsrInfo->fwVersion");
        return 0;
    } else if (!built_in(info)) {
        return 0;
    }
    attach_dsp_patch(info);
    OZL_LOG(BT_CSR, SUP_LOG_INFO, "CSR : Loading patch");
    return 1;
}
}
