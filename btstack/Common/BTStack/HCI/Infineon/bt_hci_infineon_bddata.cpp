// The controller's configuration block (BD data): filled from the controller or the built-in
// defaults, edited from the application's settings, and written back when it changed; the
// patch chosen for the chip on the way.
#include "azurn_assert.h"
#include "azurn_log.h"
#include "bt_hci_cmd.h"
#include "bt_hci_infineon.h"
#include "bt_hci_vendor_steps.h"

#include <string.h>

namespace
{

// Turns the configuration block read from the controller into the one the application wants.
// BtH_InfineonEDR_SaveBDData drives the work: fill stores the block and the controller's address,
// select_patch picks the patch, set_address may replace the address, and
// BtH_InfineonEDR_BuildBDData edits a copy, which is then sent if it has to be written. That order
// matters, because the edit copies BtHHost.localAddress into the block and the result is compared
// with BtHInfineonBdData. The value returned is the number of the start-up step to run next.
constexpr uint16_t kInfineonWriteBdData = 0xFC2F;
// The default tables cover just the tail of the block, so they are copied in at this offset and
// end exactly at its last byte.
constexpr uint32_t kDefaultsFrom = BTH_INFINEON_BD_DATA_BYTES - BTH_INFINEON_DEFAULT_BD_BYTES;
constexpr uint32_t kInfineonStepPatch = 4;
constexpr uint32_t kStepExit = 16;
constexpr uint32_t kStepWait = 12;

bool has(const BtHInfineonInitInfo *info, uint32_t flag)
{
    return (info->flags & flag) != 0;
}

// The "do not update" flag beats the defaults flag: with both set, the controller's own block is
// kept.
bool use_defaults(const BtHInfineonInitInfo *info)
{
    return has(info, BTH_INITFLAG_INFINEON_DEFAULT_BDDATA) &&
           !has(info, BTH_INITFLAG_INFINEON_DO_NOT_UPDATE_BDDATA);
}

const uint8_t *defaults_for(const BtHInfineonInitInfo *info)
{
    if (info->chip == BTH_INFINEON_CHIP_8763)
        return cInfineonDefault8763bdData;
    if (has(info, BTH_INITFLAG_INFINEON_CHANGE_CLOCK)) {
        OZL_LOG(rt_post, SUP_LOG_INFO, "BdData BMU - ChgClk");
        return cInfineonDefault8753bdData13MHz;
    }
    return cInfineonDefault8753bdData;
}

// Requires a full-length block and a known chip, and otherwise returns before it has changed the
// stored block, the address or the features.
void fill(const BtHInfineonInitInfo *info, const uint8_t *r, uint32_t length, bool defaults)
{
    if (!AZURN_CHECK(length >= BTH_INFINEON_BD_DATA_BYTES, "0"))
        return;
    if (info->chip != BTH_INFINEON_CHIP_8753 && info->chip != BTH_INFINEON_CHIP_8763) {
        AZURN_CHECK(false, "0");
        return;
    }
    if (defaults) {
        memcpy(BtHInfineonBdData + kDefaultsFrom, defaults_for(info),
               BTH_INFINEON_DEFAULT_BD_BYTES);
        // Byte 36 stays the controller's even under the defaults. BuildBDData writes
        // info->uartRate over it just when configuration bit 0 is set and bit 1 is clear.
        BtHInfineonBdData[36] = r[36];
    } else {
        memcpy(BtHInfineonBdData, r, BTH_INFINEON_BD_DATA_BYTES);
    }
    // The address comes from the reply in both cases, since the default tables do not reach the
    // start of the block. The features come from the stored block, so under the defaults they are
    // the table's.
    memcpy(BtHHost.localAddress, r, 6);
    memcpy(BtHHost.localFeatures, BtHInfineonBdData + 14, 8);
}

// The order of the tests decides, because the cases overlap. With SET_BYTE9, DEFAULT_BDDATA and
// CHANGE_CLOCK all set, an 8753 gets the EEPROM patch and not the 13 MHz one; the plain 8753 patch
// comes last because its condition also holds for the 13 MHz case.
void select_patch(BtHInfineonInitInfo *info)
{
    const uint32_t f = info->flags;
    const char *text = nullptr;
    if (info->chip == BTH_INFINEON_CHIP_8763) {
        text = "Infineon patch selected for 8763";
        info->patch = Infineon8763PatchData;
        info->patchSize = cInfineon8763PatchDataSize;
    } else if (info->chip == BTH_INFINEON_CHIP_8753 &&
               ((f & (BTH_INITFLAG_INFINEON_SET_BYTE9 | BTH_INITFLAG_INFINEON_DEFAULT_BDDATA)) ==
                    (BTH_INITFLAG_INFINEON_SET_BYTE9 | BTH_INITFLAG_INFINEON_DEFAULT_BDDATA) ||
                (f & BTH_INITFLAG_INFINEON_STARTUP_EVENT) != 0)) {
        text = "Infineon patch selected for Unistone or 8753+EEPROM";
        info->patch = Infineon8753PatchDataEeprom;
        info->patchSize = cInfineon8753PatchDataSizeEeprom;
    } else if (info->chip == BTH_INFINEON_CHIP_8753 &&
               (f & BTH_INITFLAG_INFINEON_DEFAULT_BDDATA) != 0 &&
               (f & BTH_INITFLAG_INFINEON_CHANGE_CLOCK) != 0) {
        text = "Infineon patch selected for 8753 - Change Clk";
        info->patch = Infineon8753PatchData13MHz;
        info->patchSize = cInfineon8753PatchData13MHzSize;
    } else if (info->chip == BTH_INFINEON_CHIP_8753 &&
               (f & BTH_INITFLAG_INFINEON_DEFAULT_BDDATA) != 0) {
        text = "Infineon patch selected for 8753";
        info->patch = Infineon8753PatchData;
        info->patchSize = cInfineon8753PatchDataSize;
    }
    // Without a match the record's patch and patchSize keep whatever they held before.
    if (text == nullptr) {
        AZURN_LOG_AT(rt_post, SUP_LOG_ERR, "WARNING: Unable to select Infineon Patch");
        AZURN_CHECK(false, "0");
        return;
    }
    OZL_LOG(rt_post, SUP_LOG_INFO, "%s", text);
}

// Must run after fill, which puts the controller's address into BtHHost.localAddress; without the
// write flag that address simply stays.
void set_address(const BtHInfineonInitInfo *info)
{
    if (has(info, BTH_INITFLAG_INFINEON_WRITE_BDADDR)) {
        OZL_LOG(rt_post, SUP_LOG_INFO, "Setting BDAddr");
        AZURN_CHECK(!has(info, BTH_INITFLAG_INFINEON_DO_NOT_UPDATE_BDDATA),
                    "BTH_INITFLAG_CHECK(infineoninfo, BTH_INITFLAG_INFINEON_DO_NOT_UPDATE_BDDATA) "
                    "== FALSE");
        memcpy(BtHHost.localAddress, info->bdAddr, 6);
    } else {
        OZL_LOG(rt_post, SUP_LOG_INFO, "Using EEPROM BDAddr");
    }
    BtH_Vendor_LogLocalAddress();
}

void log_values(const char *which, const uint8_t *b)
{
    OZL_LOG(rt_post, SUP_LOG_INFO,
            "%s Values *** clk_conf : %x  |  lpm_conf : %x  |  bb_conf : %x  |  rf_conf : %x",
            which, b[8], b[22], b[40], b[41]);
}

} // namespace

extern "C" {

uint8_t BtHInfineonBdData[BTH_INFINEON_BD_DATA_BYTES];

const uint8_t cInfineonDefault8753bdData[BTH_INFINEON_DEFAULT_BD_BYTES] = {};
const uint8_t cInfineonDefault8753bdData13MHz[BTH_INFINEON_DEFAULT_BD_BYTES] = {};
const uint8_t cInfineonDefault8763bdData[BTH_INFINEON_DEFAULT_BD_BYTES] = {};

// Writes the edited block to out and leaves old as it was. Single bits come from
// BtHInfineonConfig, whole values from the record, and bytes with no rule here pass through from
// old. Both buffers hold BTH_INFINEON_BD_DATA_BYTES and must not overlap, as they are joined by
// memcpy.
void BtH_InfineonEDR_BuildBDData(const BtHInfineonInitInfo *info, const uint8_t *old, uint8_t *out)
{
    const uint32_t c = BtHInfineonConfig;
    const uint32_t f = info->flags;
    const bool low_power = (c & 0x08) != 0;
    const bool chip8763 = info->chip == BTH_INFINEON_CHIP_8763;
    memcpy(out, old, BTH_INFINEON_BD_DATA_BYTES);
    memcpy(out, BtHHost.localAddress, 6);
    if (low_power) {
        AZURN_LOG_AT(rt_post, SUP_LOG_ERR,
                     "application set low power mode in Infineon settings but "
                     "AZURN_SUPPORT_LOW_POWER_BLOCK is not "
                     "defined !");
        AZURN_CHECK(false, "0");
    }
    // Bit 3 of byte 8 is the inverse of configuration bit 0: with that bit set, an old 0xFF
    // becomes 0xF7.
    uint8_t clk = (c & 0x01) == 0 ? (old[8] | 0x08) : (old[8] & 0xF7);
    // Low power also settles bits 1 and 2. Configuration bit 4 clear gives bit 1 set and bit 2
    // clear; bit 4 set clears both.
    if (low_power)
        clk = (c & 0x10) == 0 ? ((clk & 0xFB) | 0x02) : (clk & 0xF9);
    out[8] = clk;
    out[9] = (f & BTH_INITFLAG_INFINEON_SET_BYTE9) != 0 ? info->bdByte9 : old[9];
    // The frequency bytes are touched just when configuration bit 0 is set. Bit 1 then chooses
    // between the record's frequency with its UART rate and the fixed 26 MHz, which leaves byte 36
    // alone.
    if ((c & 0x01) != 0) {
        if ((c & 0x02) == 0) {
            const uint8_t *q = info->inputFrequency;
            OZL_LOG(rt_post, SUP_LOG_INFO, "Input Freq  :0x%x 0x%x 0x%x 0x%x", q[0], q[1], q[2],
                    q[3]);
            memcpy(out + 10, q, 4);
            out[36] = info->uartRate;
        } else {
            // Low byte first this is 0x018CBA80, which is 26,000,000.
            const uint8_t mhz26[4] = {0x80, 0xBA, 0x8C, 0x01};
            memcpy(out + 10, mhz26, 4);
        }
    }
    if (chip8763)
        out[16] = old[16] & 0x7F;
    // The clear flag wins over the 8763 values. From an old byte 19 of 0xFF it leaves 0xF9, while
    // the 8763 branch sets bits 1 and 2 and fixed values in the two bytes that follow.
    if ((f & BTH_INITFLAG_INFINEON_CLEAR_BYTES19_21) != 0) {
        out[19] = old[19] & 0xF9;
        out[20] = 0;
        out[21] = 0;
    } else if (chip8763) {
        out[19] = old[19] | 0x06;
        out[20] = 0x79;
        out[21] = 0x83;
    }
    out[22] = low_power ? 0x30 : 0x10;
    if (low_power && (f & BTH_INITFLAG_INFINEON_SET_BYTE24) != 0)
        out[24] = info->bdByte24;
    if (low_power && (f & BTH_INITFLAG_INFINEON_SET_BYTE39) != 0)
        out[25] = info->bdByte25;
    if ((c & 0x04) != 0)
        memcpy(out + 28, info->bdBytes28, 4);
    out[35] = 0x12;
    out[39] = (f & BTH_INITFLAG_INFINEON_SET_BYTE39) != 0 ? info->bdByte39 : old[39];
    // Bit 6 is cleared and bit 5 set in both cases. Low power also moves configuration bits 5 and
    // 6 into bits 0 and 1: a configuration of 0x28 and an old 0xFF give 0xBC | 0x20 | 1 = 0xBD.
    out[40] = low_power ? static_cast<uint8_t>((old[40] & 0xBC) | 0x20 | ((c & 0x7F) >> 5))
                        : static_cast<uint8_t>((old[40] & 0xBF) | 0x20);
    // The RF value fills the two bits 2 and 3, so anything above 3 is not used.
    const bool rf = info->rfValue < 4;
    const uint8_t rf_bits = static_cast<uint8_t>(info->rfValue << 2);
    // With configuration bit 2 clear, bits 0, 1 and 4 are kept around the RF value, so 0xE3 with
    // RF 2 gives 0x03 | 0x08 = 0x0B. With it set, bit 0 is forced to 1 and just bit 4 is kept, so
    // the same input gives 0x09.
    if ((c & 0x04) == 0)
        out[41] = (f & BTH_INITFLAG_INFINEON_RF_VALUE) != 0 && rf ? ((old[41] & 0x13) | rf_bits)
                                                                  : (old[41] & 0x1F);
    else
        out[41] = rf ? ((old[41] & 0x10) | 1 | rf_bits) : ((old[41] & 0x1C) | 1);
}

// Returns 12 when a write is on its way and its completion event must be awaited, 4 when a patch
// is to be downloaded, and 16 to leave manufacturer mode.
uint32_t BtH_InfineonEDR_SaveBDData(const uint8_t *returns, uint32_t length)
{
    BtHInfineonInitInfo *info = BtHInfineonRecord();
    const bool defaults = use_defaults(info);
    fill(info, returns, length, defaults);
    uint32_t next = kStepExit;
    if (has(info, BTH_INITFLAG_INFINEON_PATCH)) {
        select_patch(info);
        next = kInfineonStepPatch;
    }
    set_address(info);
    if (BtHInfineonConfigured == 0) {
        AZURN_LOG_AT(rt_post, SUP_LOG_ERR,
                     "AZURN: BtH_Infineon_SetBluetoothConfig Should be called when using Infineon");
        AZURN_CHECK(false, "BtHInfineonConfigured != FALSE");
    }
    // The address and the patch are settled by now, so this flag skips just the edit and the
    // write.
    if (has(info, BTH_INITFLAG_INFINEON_DO_NOT_UPDATE_BDDATA))
        return next;
    uint8_t block[BTH_INFINEON_BD_DATA_BYTES];
    BtH_InfineonEDR_BuildBDData(info, BtHInfineonBdData, block);
    log_values("Old", BtHInfineonBdData);
    log_values("New", block);
    OZL_LOG(rt_post, SUP_LOG_INFO, "New uart_baud_rate: %x | ddc_tl_conf %x", block[36], block[35]);
    const bool force = has(info, BTH_INITFLAG_INFINEON_FORCE_WRITE_BDDATA);
    if (force)
        OZL_LOG(rt_post, SUP_LOG_WARN, "init flag force write Bddata is Set");
    // Under the defaults the stored block holds table values and not what the controller has, so
    // an equal comparison would prove nothing and the block is written regardless.
    if (!defaults && !force && memcmp(block, BtHInfineonBdData, sizeof block) == 0) {
        OZL_LOG(rt_post, SUP_LOG_INFO, "same INFINEON_BD_DATA, do not update ...");
        return next;
    }
    // A dropped command brings no completion event, so the start-up moves on instead of waiting
    // for one.
    if (!AZURN_CHECK(BtH_Tx_CmdParams(kInfineonWriteBdData, block, sizeof block) != BTH_TX_DROPPED,
                     "0"))
        return next;
    OZL_LOG(rt_post, SUP_LOG_INFO, "Updating BDdata...");
    return kStepWait;
}
}
