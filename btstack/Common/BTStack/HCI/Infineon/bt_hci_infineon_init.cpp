// The Infineon start-up steps in manufacturer mode: speed, version and BD data, an optional
// reset cycle, the patch download into the controller's memory, and the exit with the patch
// enabled or not.
#include "azurn_assert.h"
#include "azurn_log.h"
#include "bt_hci_bytes.h"
#include "bt_hci_cmd.h"
#include "bt_hci_infineon.h"
#include "bt_hci_opcodes.h"
#include "bt_hci_vendor_steps.h"
#include "bt_hci_vendors.h"
#include "uart_bt.h"

namespace
{

// Runs the controller's start-up as a chain of numbered steps kept in BtHInfineonInitStep. A step
// typically sends one command and stores the number of the step that its completion will run; a
// step that sent nothing runs the next one at once, and one that needs a vendor event arms a timer
// first. The plain path is 1, 19, 3, 11, 10, then 4 for a patch, 16, 18, 17 and 20. Steps 8 and 9
// put a speed change in front, 12 waits for a BD data write, and 13 to 15, with 6 and 7, form the
// reset cycle.
constexpr uint32_t kInfineonRunning = BTH_INITPHASE_VENDOR;
constexpr uint32_t kInfineonHandedBack = BTH_INITPHASE_GENERIC;
constexpr uint16_t kSetUartBaudrate = 0xFC06;
constexpr uint16_t kInfineonReadSwVersion = 0xFC05;
constexpr uint16_t kReadBdData = 0xFC30;
constexpr uint16_t kWriteExtEeprom = 0xFC89;
constexpr uint8_t kMemoryType = 0x02;
// Start-up event whose expiry reports the boot failure.
constexpr uint32_t kStartUpFails = 6;
// How long a silent controller may keep the start-up waiting for a vendor event.
constexpr uint64_t kEventWaitMs = 3000;

// Position in the patch between two calls: index counts 32-bit words, bytesLeft counts bytes of
// the current block. Zero bytes left means that the next word is a block header.
struct Download {
    uint32_t address;
    uint32_t index;
    uint16_t bytesLeft;
};

Download download;

bool infineon_has(const BtHInfineonInitInfo *info, uint32_t flag)
{
    return (info->flags & flag) != 0;
}

// For steps that sent no command and so get no completion to carry them on. The step number is
// stored first because BtH_Init runs the step it finds there.
uint32_t infineon_now(uint32_t next)
{
    BtHInfineonInitStep = next;
    BtH_Init(BTH_INITEVT_STEP, 0, 0, nullptr);
    return kInfineonRunning;
}

// For steps that sent a command: its completion brings the next step event.
uint32_t then(uint32_t next)
{
    BtHInfineonInitStep = next;
    return kInfineonRunning;
}

// Steps 9, 7 and 12 wait for a vendor event; the start-up timer bounds the wait (step 1
// cancelled its first guard), and the event cancels it.
uint32_t wait_event(uint32_t next)
{
    // The event number is set before the timer is armed, so an expiry finds the failure case.
    BtH_SetModuleStartUpEvent(kStartUpFails);
    BTH_ARM_TIMER(BtH_TCb_HCI, kEventWaitMs);
    return then(next);
}

// Used wherever the driver finishes or gives up, since the step, the download position and the
// patch mark outlive a start-up and the next one must begin at step 1.
void reset_state()
{
    BtHInfineonInitStep = 1;
    download = Download{};
    BtHInfineonPatchEnable = 1;
}

// Reached through step 12 alone, so the reset cycle follows just when BD data was written.
uint32_t after_bd_data(const BtHInfineonInitInfo *info)
{
    if (infineon_has(info, BTH_INITFLAG_INFINEON_CHANGE_CLOCK))
        return 13;
    return infineon_has(info, BTH_INITFLAG_INFINEON_PATCH) ? 4 : 16;
}

// Leaves out the clock test on purpose: it is used at the end of the reset cycle, where testing
// the clock flag again would return to step 13 without end.
uint32_t patch_or_exit(const BtHInfineonInitInfo *info)
{
    return infineon_has(info, BTH_INITFLAG_INFINEON_PATCH) ? 4 : 16;
}

uint32_t change_speed(const BtHInfineonInitInfo *info, const char *text, uint32_t next)
{
    OZL_LOG(rt_post, SUP_LOG_INFO, "%s", text);
    const uint8_t code = static_cast<uint8_t>(info->speedCode);
    // A dropped command leaves the step number as it is, so the next step event tries the same
    // command again.
    if (BtH_Tx_CmdParams(kSetUartBaudrate, &code, 1) == BTH_TX_DROPPED)
        return kInfineonRunning;
    return then(next);
}

// Runs one step after the speed command, so that command still leaves at the old rate. The
// controller's completion event is then awaited at the new one.
uint32_t switch_uart(const BtHInfineonInitInfo *info, const char *text, uint32_t next)
{
    OZL_LOG(rt_post, SUP_LOG_INFO, "%s", text);
    uart_bt_stop();
    uart_bt_reset(info->hostSpeed);
    return wait_event(next);
}

// Nothing is sent for a patch that cannot go down: the exit follows at once.
uint32_t patch_not_enabled()
{
    download = Download{};
    return infineon_now(16);
}

// One WRITE_MEM_BMU of at most 244 bytes of the current block per call.
uint32_t download_step(const BtHInfineonInitInfo *info)
{
    const uint32_t *words = info->patch;
    const uint32_t size = info->patchSize;
    if (words == nullptr || size == 0) {
        OZL_LOG(rt_post, SUP_LOG_WARN, "Infineon Patch: Null pointer : Patch not enabled");
        return patch_not_enabled();
    }
    // Works on a copy, stored back once the chunk has been handed over.
    Download d = download;
    if (d.bytesLeft == 0) {
        // A block header needs its two words and the end mark after them.
        const bool header = d.index + 2 < size;
        d.address = header ? words[d.index] : 0;
        d.bytesLeft = header ? static_cast<uint16_t>(words[d.index + 1] & 0xFFFF) : 0;
        d.index += 2;
        // The index now points at the first data word, and the block must end at or before the
        // last word, which is kept for the end mark. With four words, a 4-byte block gives 2 + 1 =
        // 3 and passes, while a 12-byte block gives 2 + 3 = 5 and is refused.
        if (!header || d.index + d.bytesLeft / 4u > size - 1 || d.bytesLeft % 4 != 0) {
            OZL_LOG(rt_post, SUP_LOG_WARN, "Infineon Patch: bad block length -> Patch not enabled");
            OZL_LOG(rt_post, SUP_LOG_WARN, "infineonpatchadress %X",
                    static_cast<unsigned>(d.address));
            OZL_LOG(rt_post, SUP_LOG_WARN, "0x%04x ", d.bytesLeft);
            return patch_not_enabled();
        }
    }
    // Block lengths and the 244-byte chunk are multiples of 4, so no word is split: 300 bytes go
    // as 244 and 56.
    const uint32_t n = d.bytesLeft < BTH_INFINEON_MEM_CHUNK ? d.bytesLeft : BTH_INFINEON_MEM_CHUNK;
    uint8_t data[BTH_INFINEON_MEM_CHUNK];
    for (uint32_t i = 0; i < n / 4; ++i) {
        const uint32_t w = words[d.index + i];
        BtH_Put16(data + 4 * i, static_cast<uint16_t>(w));
        BtH_Put16(data + 4 * i + 2, static_cast<uint16_t>(w >> 16));
    }
    BtH_Infineon_MemoryWrite(d.address, kMemoryType, static_cast<uint8_t>(n), data);
    // The address moves in bytes and the index in words: after the first 244 bytes of a block at
    // 0x00100000 the next write goes to 0x001000F4, from data word 61.
    d.address += n;
    d.index += n / 4;
    d.bytesLeft = static_cast<uint16_t>(d.bytesLeft - n);
    download = d;
    // While words remain the step number stays 4, and the completion of this write sends the next
    // chunk.
    if (d.index != size - 1)
        return kInfineonRunning;
    // Just a patch that ends in the mark is enabled. Otherwise the value stays 1 and the exit
    // leaves the downloaded words disabled.
    if (words[d.index] == BTH_INFINEON_PATCH_END)
        BtHInfineonPatchEnable = 2;
    else
        OZL_LOG(rt_post, SUP_LOG_WARN, "Infineon Patch: bad end -> Patch not enabled");
    return then(16);
}

uint32_t version_read(BtHInfineonInitInfo *info, BLM_BUF *params)
{
    OZL_LOG(rt_post, SUP_LOG_INFO, "INFINEON_READ_BD_DATA");
    if (!AZURN_CHECK(params != nullptr && params->b_datalen >= 3, "0"))
        return kInfineonRunning;
    // Stored before the BD data is asked for, because the defaults, the patch and the edit all
    // depend on the chip.
    info->chip = params->b_datap[2];
    BtH_Tx_Cmd(&BtHHost, kReadBdData, nullptr);
    return then(10);
}

uint32_t bd_data_read(uint16_t opcode, BLM_BUF *params)
{
    if (opcode != kReadBdData) {
        AZURN_LOG_AT(rt_post, SUP_LOG_ERR, "Response received is not INFINEON_READ_BD_DATA");
        reset_state();
        BtH_Init(BTH_INITEVT_STEP, opcode, 0xFF, nullptr);
        return kInfineonHandedBack;
    }
    if (!AZURN_CHECK(params != nullptr, "0"))
        return kInfineonRunning;
    const uint32_t next = BtH_InfineonEDR_SaveBDData(params->b_datap, params->b_datalen);
    // 12 means that a write was sent and its completion will carry on; for the other values
    // nothing is pending, so the step runs at once.
    return next == 12 ? then(12) : infineon_now(next);
}

uint32_t end()
{
    OZL_LOG(rt_post, SUP_LOG_INFO, "INFINEON_END_INIT");
    reset_state();
    return BtH_Vendor_HandBack();
}

uint32_t run(BtHInfineonInitInfo *info, uint16_t opcode, BLM_BUF *params)
{
    switch (BtHInfineonInitStep) {
    case 1:
        OZL_LOG(rt_post, SUP_LOG_INFO, "INFINEON_ENTER_MANUFACTURER_MODE");
        BtH_CancelStartUpTimer();
        BtH_Infineon_ManufacturerMode(1, 0);
        return then(19);
    case 19: {
        // With a clock change the speed change is put off to step 6, after the reset cycle.
        const bool speed_first = infineon_has(info, BTH_INITFLAG_INFINEON_CHANGE_SPEED) &&
                                 !infineon_has(info, BTH_INITFLAG_INFINEON_CHANGE_CLOCK);
        const uint32_t next = speed_first ? 8 : 3;
        if (!infineon_has(info, BTH_INITFLAG_INFINEON_DISABLE_REPEATED_ATTEMPTS))
            return infineon_now(next);
        OZL_LOG(rt_post, SUP_LOG_INFO, "INFINEON_DISABLE_REPEATED_ATTEMPTS");
        const uint8_t p[3] = {0x96, 0x00, 0x00};
        BtH_Tx_CmdParams(kWriteExtEeprom, p, sizeof p);
        return then(next);
    }
    case 8:
        return change_speed(info, "INFINEON_CHANGE_SPEED_BEFORE_WBD", 9);
    case 9:
        return switch_uart(info, "INFINEON_UART_CHANGE_SPEED_BEFORE_WBD", 3);
    case 3:
        OZL_LOG(rt_post, SUP_LOG_INFO, "INFINEON_READ_SW_VERSION");
        BtH_Tx_Cmd(&BtHHost, kInfineonReadSwVersion, nullptr);
        return then(11);
    case 11:
        return version_read(info, params);
    case 10:
        return bd_data_read(opcode, params);
    case 12:
        OZL_LOG(rt_post, SUP_LOG_INFO, "INFINEON_WAIT");
        // The write command has completed by now; the vendor event that reports its result is
        // still to come.
        return wait_event(after_bd_data(info));
    case 13:
        BtH_Infineon_ManufacturerMode(0, 0);
        return then(14);
    case 14:
        OZL_LOG(rt_post, SUP_LOG_INFO, "RESET");
        BtH_Tx_Cmd(&BtHHost, BTH_OC_RESET, nullptr);
        return then(15);
    case 15:
        BtH_Infineon_ManufacturerMode(1, 0);
        return then(infineon_has(info, BTH_INITFLAG_INFINEON_CHANGE_SPEED) ? 6
                                                                           : patch_or_exit(info));
    case 6:
        return change_speed(info, "INFINEON_CHANGE_SPEED_AFTER_WBD", 7);
    case 7:
        return switch_uart(info, "INFINEON_UART_CHANGE_SPEED", patch_or_exit(info));
    case 4:
        return download_step(info);
    case 16:
        OZL_LOG(rt_post, SUP_LOG_INFO, "INFINEON_EXIT_MANUFACTURER_MODE");
        BtH_SetModuleStartUpEvent(8);
        // The second parameter is 2 for a patch that went down up to its end mark and 1 otherwise.
        BtH_Infineon_ManufacturerMode(0, static_cast<uint8_t>(BtHInfineonPatchEnable));
        return then(18);
    case 18:
        BtH_Tx_Cmd(&BtHHost, BTH_OC_READ_LOCAL_VERSION_INFORMATION, nullptr);
        // A record that keeps its PCM mode skips step 17 and goes straight to the end.
        return then(info->keepPcmMode != 0 ? 20 : 17);
    case 17:
        BtH_Infineon_WritePCMMode(0x1100, 0x20, 1, 0, 0x10, 0, 0x100);
        return then(20);
    case 20:
        return end();
    default:
        return kInfineonRunning;
    }
}

} // namespace

extern "C" {

uint32_t BtHInfineonInitStep = 1;
uint16_t BtHInfineonPatchEnable = 1;

const uint32_t Infineon8753PatchData[1] = {};
const uint32_t cInfineon8753PatchDataSize = 0;
const uint32_t Infineon8753PatchData13MHz[1] = {};
const uint32_t cInfineon8753PatchData13MHzSize = 0;
const uint32_t Infineon8753PatchDataEeprom[1] = {};
const uint32_t cInfineon8753PatchDataSizeEeprom = 0;
const uint32_t Infineon8763PatchData[1] = {};
const uint32_t cInfineon8763PatchDataSize = 0;

// Can be null; BtHInfineonSpecificInit and BtHSpecificEventOnStartUp test for that before they use
// the record.
BtHInfineonInitInfo *BtHInfineonRecord(void)
{
    return static_cast<BtHInfineonInitInfo *>(BtH_InitInfo[BTH_INITINFO_INFINEON]);
}

uint32_t BtHInfineonSpecificInit(uint32_t event, uint16_t opcode, uint8_t, BLM_BUF *params)
{
    // Handled before the record is looked up, so an abort works without one.
    if (event == BTH_INITEVT_ABORT) {
        reset_state();
        BtH_SetInitStage(BTH_STAGE_IDLE);
        return kInfineonHandedBack;
    }
    BtHInfineonInitInfo *info = BtHInfineonRecord();
    if (info == nullptr) {
        // The start-up writes the chip and the patch into the record: it cannot run without one.
        AZURN_LOG_AT(rt_post, SUP_LOG_ERR, "Infineon controller without an init record");
        reset_state();
        BtH_InitError();
        return kInfineonHandedBack;
    }
    return run(info, opcode, params);
}
}
