// The Ericsson start-up steps: both patch files as numbered blocks, the address into the
// controller's data store, the register write, the UART speed, Read BD_ADDR, and on the
// maker's own parts the park bit cleared before handing back.
#include "azurn_assert.h"
#include "azurn_log.h"
#include "bt_hci_cmd.h"
#include "bt_hci_company.h"
#include "bt_hci_ericsson.h"
#include "bt_hci_opcodes.h"
#include "bt_hci_vendor_steps.h"
#include "bt_hci_vendors.h"
#include "uart_bt.h"

#include <string.h>

namespace
{

constexpr uint32_t kRunning = BTH_INITPHASE_VENDOR;
constexpr uint32_t kHandedBack = BTH_INITPHASE_GENERIC;
constexpr uint16_t kWriteFileBlock = 0xFC2E;
constexpr uint16_t kStoreInNvds = 0xFC22;
constexpr uint16_t kWriteHwRegister = 0xFC04;
constexpr uint16_t kSetUartBaudRate = 0xFC09;
constexpr uint16_t kSetUartBaudRateUser = 0xFCF2;
constexpr uint32_t kRegisterEntries =
    sizeof BtH_STMicroRegisterValues / sizeof BtH_STMicroRegisterValues[0];

// Progress through one patch: offset is the next image byte to send, and counter is the number the
// next block will carry.
struct Patch {
    uint32_t offset;
    uint8_t counter;
    uint32_t size;
};

struct Driver {
    Patch patches[2];
    uint32_t registerIndex;
};

Driver driver;

const BtHEricssonInitInfo *ericsson_record()
{
    return static_cast<const BtHEricssonInitInfo *>(BtH_InitInfo[BTH_INITINFO_ERICSSON]);
}

// With no record the flags read as 0, which takes run() through steps 0, 7, 10 and 11, none of
// which reads the record.
uint32_t flags()
{
    return ericsson_record() != nullptr ? ericsson_record()->flags : 0;
}

void clear_patches()
{
    driver = Driver{};
}

// The step is stored before BtH_Init is called, so a run started by that call already finds the
// new step.
uint32_t now(uint32_t next)
{
    BtHEricssonInitStep = next;
    BtH_Init(BTH_INITEVT_STEP, 0, 0, nullptr);
    return kRunning;
}

// The next step is stored at once but is meant for the run after the timer, so nothing is sent
// here.
uint32_t tick_then(uint64_t ms, uint32_t next)
{
    BTH_ARM_TIMER(BtH_Init_Timer, ms);
    BtHEricssonInitStep = next;
    return kRunning;
}

// One file block: the counter, then at most 254 bytes. true when the patch's last one went.
bool send_block(Patch &p, const uint8_t *image, uint32_t step, uint32_t next)
{
    uint8_t block[1 + BTH_ERICSSON_BLOCK_BYTES];
    // The comparison includes equality, so a 254-byte patch ends with its full block and no empty
    // one follows. A 255-byte patch goes as 254 bytes and then 1, and a size of 0 still sends one
    // block holding just the counter.
    const bool last = p.offset + BTH_ERICSSON_BLOCK_BYTES >= p.size;
    const uint32_t bytes = last ? p.size - p.offset : BTH_ERICSSON_BLOCK_BYTES;
    block[0] = p.counter;
    if (bytes > 0)
        memcpy(block + 1, image + p.offset, bytes);
    // Offset, counter and step change only after the block is accepted, so a dropped block is
    // built again, identical, on the next run.
    if (BtH_Tx_CmdParams(kWriteFileBlock, block, 1 + bytes) == BTH_TX_DROPPED)
        return false;
    p.offset += bytes;
    // The counter is one byte and wraps from 255 to 0 on long patches.
    p.counter = static_cast<uint8_t>(p.counter + 1);
    BtHEricssonInitStep = last ? next : step;
    return last;
}

uint32_t store_address(const BtHEricssonInitInfo *info)
{
    uint8_t params[8] = {0xFE, 0x06};
    // The words are copied as they lie in memory, so on a little-endian host 0x0201 goes out as 01
    // 02. If the command is dropped the step stays at 6 and the store is tried again.
    memcpy(params + 2, info->bdAddr, 6);
    if (BtH_Tx_CmdParams(kStoreInNvds, params, sizeof params) != BTH_TX_DROPPED)
        BtHEricssonInitStep = 7;
    return kRunning;
}

// The register write comes before the speed change. When both are asked for, step 12 goes first
// and write_register() then picks 8 or 10 by the same flag.
uint32_t after_register_or_speed(uint32_t f)
{
    if ((f & BTH_INITFLAG_ERICSSON_WRITE_REGISTER) != 0)
        return 12;
    return (f & BTH_INITFLAG_ERICSSON_CHANGE_SPEED) != 0 ? 8 : 10;
}

uint32_t write_register()
{
    const uint8_t params[3] = {
        static_cast<uint8_t>(BtH_STMicroRegisterValues[driver.registerIndex]), 0x00, 0x04};
    if (BtH_Tx_CmdParams(kWriteHwRegister, params, 3) == BTH_TX_DROPPED)
        return kRunning;
    // The step stays at 12 while table entries remain, giving one register command per run. With
    // the single entry the index reaches 1 and the start-up moves on at once.
    if (++driver.registerIndex >= kRegisterEntries)
        BtHEricssonInitStep = (flags() & BTH_INITFLAG_ERICSSON_CHANGE_SPEED) != 0 ? 8 : 10;
    return kRunning;
}

// Sends one of two speed commands, both low byte first. The plain form carries the low 16 bits of
// controllerSpeed, so 0x12345 goes as 45 23.
uint32_t change_speed(const BtHEricssonInitInfo *info)
{
    BtH_TxResult sent;
    if ((info->flags & BTH_INITFLAG_ERICSSON_USER_BAUD_RATE) == 0) {
        const uint8_t params[2] = {static_cast<uint8_t>(info->controllerSpeed),
                                   static_cast<uint8_t>(info->controllerSpeed >> 8)};
        sent = BtH_Tx_CmdParams(kSetUartBaudRate, params, 2);
    } else {
        uint8_t params[8];
        for (int i = 0; i < 3; ++i) {
            params[2 * i] = static_cast<uint8_t>(info->userSpeed[i]);
            params[2 * i + 1] = static_cast<uint8_t>(info->userSpeed[i] >> 8);
        }
        // The last two values are single bytes on the wire, so the high halves of these words are
        // dropped: 0x0A07 goes as 07.
        params[6] = static_cast<uint8_t>(info->userSpeed[3]);
        params[7] = static_cast<uint8_t>(info->userSpeed[4]);
        sent = BtH_Tx_CmdParams(kSetUartBaudRateUser, params, 8);
    }
    if (sent == BTH_TX_DROPPED)
        return kRunning;
    // The host's UART keeps its old speed until step 9, 100 ms after the command was accepted.
    return tick_then(100, 9);
}

uint32_t hand_back()
{
    // The step goes back to 0 so that the next start begins from the top.
    BtHEricssonInitStep = 0;
    return BtH_Vendor_HandBack();
}

uint32_t address_read(BLM_BUF *params)
{
    // If the address cannot be stored the step stays at 11 and nothing is handed back.
    if (!AZURN_CHECK(BtH_Vendor_StoreLocalAddress(params) != 0, "0"))
        return kRunning;
    clear_patches();
    if (BtH_GetManufacturer() == BTH_MANUFACTURER_VANTOR) {
        // The maker's parts must not offer park (bit 0 of feature byte 1).
        BtH_Ericsson_Set_FeatureBit(1, 0, 0);
        // The hand-back is left to step 13, in a later run than the feature command just issued.
        BtHEricssonInitStep = 13;
        return kRunning;
    }
    return hand_back();
}

// Carries out the current step and chooses the next. The numbers are labels, not an order: the
// full path is 0, 1, 3, 2, 5, 6, 7, 12, 8, 9, 10, 11, with 13 for the maker's parts. Steps 1 and 2
// repeat until their patch is sent, and the flags decide which of the others are skipped.
uint32_t run(BLM_BUF *params)
{
    const BtHEricssonInitInfo *info = ericsson_record();
    const uint32_t f = flags();
    switch (BtHEricssonInitStep) {
    case 0:
        // Step 6 is reached only from step 5, so without the patch flag the address store is
        // skipped too, even if its own flag is set.
        if ((f & BTH_INITFLAG_ERICSSON_PATCH) == 0)
            return now(7);
        // A start that ended half-way leaves its offsets and counters: each start sends from 0.
        clear_patches();
        // A missing image counts as size 0, so send_block() sends its counter block without
        // reading the null pointer.
        driver.patches[0].size = info->patch != nullptr ? info->patchSize : 0;
        driver.patches[1].size = info->secondPatch != nullptr ? info->secondPatchSize : 0;
        return now(1);
    case 1:
        send_block(driver.patches[0], info->patch, 1, 3);
        return kRunning;
    case 3:
        return tick_then(100, 2);
    case 2:
        send_block(driver.patches[1], info->secondPatch, 2, 5);
        return kRunning;
    case 5:
        // By now the counter equals the number of blocks the first patch took, modulo 256.
        OZL_LOG(rt_post, SUP_LOG_INFO, "0x%04x ", driver.patches[0].counter);
        return tick_then(100, (f & BTH_INITFLAG_ERICSSON_WRITE_BDADDR) != 0 ? 6 : 7);
    case 6:
        return store_address(info);
    case 7:
        BtH_SetModuleStartUpEvent(7);
        BtH_SetInitStage(BTH_STAGE_INIT);
        return now(after_register_or_speed(f));
    case 12:
        return write_register();
    case 8:
        return change_speed(info);
    case 9:
        // Reached only after a speed command, so hostSpeed has no effect without the change-speed
        // flag.
        uart_bt_stop();
        uart_bt_reset(info->hostSpeed);
        BtHEricssonInitStep = 10;
        return kRunning;
    case 10:
        if (BtH_Tx_Cmd(&BtHHost, BTH_OC_READ_BD_ADDR, nullptr) != BTH_TX_DROPPED)
            BtHEricssonInitStep = 11;
        return kRunning;
    case 11:
        return address_read(params);
    case 13:
        return hand_back();
    default:
        azurn_soft_assert(0, "BtHEricssonSpecificInit", __LINE__, "0");
        return kRunning;
    }
}

} // namespace

extern "C" {

const uint16_t BtH_STMicroRegisterValues[1] = {0x0435};
uint32_t BtHEricssonInitStep;

uint32_t BtHEricssonSpecificInit(uint32_t event, uint16_t, uint8_t, BLM_BUF *params)
{
    // An abort may come at any step, so step, patch progress and register index are all reset
    // before the stage goes idle.
    if (event == BTH_INITEVT_ABORT) {
        BtHEricssonInitStep = 0;
        clear_patches();
        BtH_SetInitStage(BTH_STAGE_IDLE);
        return kHandedBack;
    }
    return run(params);
}
}
