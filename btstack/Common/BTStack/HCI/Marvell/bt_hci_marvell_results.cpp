// The Marvell command-complete handler: firmware revision, calibration read-back and register
// reads (which carry a bulk read on), and the vendor event log.
#include "azurn_assert.h"
#include "azurn_log.h"
#include "bt_hci_bytes.h"
#include "bt_hci_evt_log.h"
#include "bt_hci_marvell.h"
#include "bt_hci_vendors.h"

#include <stdio.h>
#include <string.h>

namespace
{

// Zero at start, so the getter hands out an empty string until a first revision reply comes; each
// later reply overwrites the text in place.
char revision[BTH_MARVELL_FW_REVISION_BYTES];

// A little-endian value of up to `bytes` bytes at `at`, counting only the bytes present.
uint32_t present(const uint8_t *r, uint32_t length, uint32_t at, uint32_t bytes)
{
    uint32_t v = 0;
    // The bound on length makes missing high bytes count as zero: with three bytes 34 12 56, a
    // two-byte value at 2 gives 0x0056, and at 4 gives 0.
    for (uint32_t i = 0; i < bytes && at + i < length; ++i)
        v |= static_cast<uint32_t>(r[at + i]) << (8 * i);
    return v;
}

void fw_revision(uint8_t, const uint8_t *r, uint32_t n)
{
    BtH_Marvell_ProcessFwRevision(r, n);
}

void calibration(uint8_t status, const uint8_t *r, uint32_t n)
{
    OZL_LOG(rt_post, SUP_LOG_INFO, "BT Calibration Data (Status: 0x%04x)", status);
    if (status != 0)
        return;
    uint32_t v[8];
    // Eight 16-bit values fill bytes 0 to 15; four single temperature bytes follow at 16 to 19 and
    // the status at 20.
    for (uint32_t i = 0; i < 8; ++i)
        v[i] = present(r, n, 2 * i, 2);
    OZL_LOG(rt_post, SUP_LOG_INFO, "Ref class 2: 0x%04x / 0x%04x classe 1.5: 0x%04x / 0x%04x", v[0],
            v[1], v[2], v[3]);
    OZL_LOG(rt_post, SUP_LOG_INFO,
            "Ref class 2(dB): 0x%04x / 0x%04x classe 1.5(dB): 0x%04x / 0x%04x", v[4], v[5], v[6],
            v[7]);
    OZL_LOG(rt_post, SUP_LOG_INFO, "Temp: 0x%04x / 0x%04x / 0x%04x / 0x%04x", present(r, n, 16, 1),
            present(r, n, 17, 1), present(r, n, 18, 1), present(r, n, 19, 1));
    OZL_LOG(rt_post, SUP_LOG_INFO, "Calibration Status: 0x%02x", present(r, n, 20, 1));
}

void register_read(uint8_t, const uint8_t *r, uint32_t n)
{
    if (n == 0) {
        OZL_LOG(rt_post, SUP_LOG_INFO, "Register value: EMPTY");
    } else {
        OZL_LOG(rt_post, SUP_LOG_INFO, "Register U32 value: 0x%08x", present(r, n, 0, 4));
        OZL_LOG(rt_post, SUP_LOG_INFO, "Register Bulk U8 value:");
        for (uint32_t i = 0; i < n; ++i)
            OZL_LOG(rt_post, SUP_LOG_INFO, "0x%02x", r[i]);
    }
    // This runs for an empty result too, since the completion is what moves a bulk read on to its
    // next chunk.
    BtH_Marvell_ReadBulkRegister_Continue();
}

// One row per opcode; a reply shorter than minimum never reaches its handler.
struct MarvellResult {
    uint16_t opcode;
    uint32_t minimum;
    void (*handle)(uint8_t status, const uint8_t *returns, uint32_t length);
};

// Each minimum is 0, so the handlers get replies of any length and must bound their own reads.
constexpr MarvellResult kMarvellResults[] = {
    {0xFC0F, 0, fw_revision},
    {0xFC60, 0, calibration},
    {0xFC01, 0, register_read},
};

} // namespace

extern "C" {

void BtHMarvellSpecificEvent(uint8_t code, uint32_t length, const uint8_t *data)
{
    const uint32_t first = length > 0 && data != nullptr ? data[0] : 0;
    BtH_Log_Evt(0xFF, 0, 2, static_cast<uint32_t>(code), first);
}

void BtHMarvellSpecificCmdComplete(uint16_t opcode, uint8_t status, const uint8_t *returns,
                                   uint32_t length)
{
    // A null pointer is refused even with length 0; an empty reply needs a real pointer to reach
    // its handler.
    if (returns == nullptr) {
        AZURN_LOG_AT(rt_post, SUP_LOG_ERR, "Buffer is NULL)");
        AZURN_CHECK(false, "0");
        return;
    }
    for (const MarvellResult &r : kMarvellResults) {
        if (r.opcode != opcode)
            continue;
        if (length >= r.minimum)
            r.handle(status, returns, length);
        return;
    }
}

void BtH_Marvell_ProcessFwRevision(const uint8_t *r, uint32_t n)
{
    // The upper bound also protects the copy below, as n can then not exceed the size of revision.
    if (n < 1 || n > BTH_MARVELL_FW_REVISION_BYTES) {
        snprintf(revision, sizeof revision, "Unknown Firmware (%d bytes)", static_cast<int>(n));
    } else if (n == 8) {
        // This length is tested before the text form, so eight bytes are always taken as numbers.
        // Bytes 4 to 6 form one 24-bit value: 01 02 03 gives 0x030201, printed as 197121.
        snprintf(revision, sizeof revision, "%d.%d.%d.p%d   ROM : %d.%d", r[2], r[1], r[0], r[3],
                 r[7], static_cast<int>(present(r, n, 4, 3)));
    } else if (r[n - 1] == '\0') {
        // The last byte is known to be zero here, so the copy brings its own terminator.
        memcpy(revision, r, n);
    } else {
        snprintf(revision, sizeof revision, "Unknown Firmware (Unknown Format - %d bytes)",
                 static_cast<int>(n));
    }
    OZL_LOG(rt_post, SUP_LOG_INFO, "Marvell FW : %s", revision);
}

const char *BtH_Marvell_GetFirmwareRevision(void)
{
    return revision;
}
}
