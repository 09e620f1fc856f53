// The Marvell start-up steps: calibration, address, soft reset, the coexistence settings,
// firmware revision and calibration read-back, Read BD_ADDR, UART speed, PCM and SCO routing.
#include "azurn_assert.h"
#include "azurn_log.h"
#include "bt_hci_bytes.h"
#include "bt_hci_cmd.h"
#include "bt_hci_marvell.h"
#include "bt_hci_opcodes.h"
#include "bt_hci_vendor_steps.h"
#include "bt_hci_vendors.h"
#include "uart_bt.h"

#include <string.h>

namespace
{

constexpr uint32_t kMarvellRunning = BTH_INITPHASE_VENDOR;
constexpr uint32_t kMarvellHandedBack = BTH_INITPHASE_GENERIC;
constexpr uint16_t kSetBdAddr = 0xFC22;
constexpr uint16_t kUartBaud = 0xFC09;
constexpr uint32_t kSetBdAddrBytes = 255;
constexpr uint32_t kCoexRegister = 0x8000A738;
constexpr uint32_t kBcaModeRegister = 0x8000A700;
constexpr uint32_t kBcaControlRegister = 0x8000A70C;
constexpr uint32_t kBcaAntennaRegister = 0x8000A7E0;
constexpr uint32_t kBcaTableRegister = 0x8000A78C;

// What the steps must remember between calls: whether calibration was sent, which decides on the
// soft reset, and the next BCA table entry to write.
struct MarvellDriver {
    bool calibrationSent;
    uint32_t bcaIndex;
};

MarvellDriver marvell_driver;

// Declared ahead because now() calls run(), whose steps call now() again.
uint32_t run(const BtHMarvellInitInfo *info, BLM_BUF *params);

bool has(const BtHMarvellInitInfo *info, uint32_t flag)
{
    // A null record has no flags, so each optional step is skipped without one. A true result also
    // proves that info may be dereferenced.
    return info != nullptr && (info->flags & flag) != 0;
}

// Used after a command was sent: the step is stored and control returns, and the next call of
// BtHMarvellSpecificInit carries on there.
uint32_t marvell_then(uint32_t next)
{
    BtHMarvellInitStep = next;
    return kMarvellRunning;
}

// Used when a step sent nothing and so has no answer to wait for. The step must be stored before
// run() is entered, since run() switches on it, and the next step gets null parameters because the
// current event is already used up.
uint32_t now(const BtHMarvellInitInfo *info, uint32_t next)
{
    BtHMarvellInitStep = next;
    return run(info, nullptr);
}

uint32_t marvell_tick_then(uint64_t ms, uint32_t next)
{
    BTH_ARM_TIMER(BtH_Init_Timer, ms);
    return marvell_then(next);
}

// A calibration that could not be sent is treated like one not asked for: calibrationSent stays
// false and the address step follows in the same call.
uint32_t calibrate(const BtHMarvellInitInfo *info)
{
    if (!has(info, BTH_INITFLAG_MARVELL_CALIBRATION) ||
        BtH_Marvell_SetCalibrationParams(info->calibrationFile) == 0)
        return now(info, 1);
    OZL_LOG(rt_post, SUP_LOG_INFO, "Marvell Init: BT Cal: %s", info->calibrationFile);
    marvell_driver.calibrationSent = true;
    return marvell_then(1);
}

uint32_t set_address(const BtHMarvellInitInfo *info)
{
    // Only a calibration that went out leads through the soft reset of step 2; otherwise the
    // start-up goes straight to the coexistence steps at 16.
    const uint32_t next = marvell_driver.calibrationSent ? 2 : 16;
    if (!has(info, BTH_INITFLAG_MARVELL_WRITE_BDADDR))
        return now(info, next);
    // All 255 bytes are sent: the two leading bytes, the six address bytes, and zeros for the
    // rest.
    uint8_t p[kSetBdAddrBytes] = {0xFE, 0x06};
    memcpy(p + 2, info->bdAddr, 6);
    if (!AZURN_CHECK(BtH_Tx_CmdParams(kSetBdAddr, p, sizeof p) != BTH_TX_DROPPED, "buf != NULL"))
        return kMarvellRunning;
    return marvell_then(next);
}

// A register write when its flag is set, else the next step at once.
uint32_t coex_register(const BtHMarvellInitInfo *info, uint32_t flag, const char *format,
                       uint32_t address, uint32_t value, uint32_t next)
{
    if (!has(info, flag))
        return now(info, next);
    // The format comes from the caller and must take exactly two 32-bit values, the address and
    // then the value.
    OZL_LOG(rt_post, SUP_LOG_INFO, format, address, value);
    BtH_Marvell_WriteRegister(address, value);
    return marvell_then(next);
}

// Step 22 returns to itself, one register write per call. Entry 0 goes to 0x8000A78C and entry 7
// to 0x8000A7A8; with the index at 8 the step moves on to 23 at once.
uint32_t bca_table(const BtHMarvellInitInfo *info)
{
    const uint32_t i = marvell_driver.bcaIndex;
    if (!has(info, BTH_INITFLAG_MARVELL_BCA_TABLE) || i > 7)
        return now(info, 23);
    const uint32_t address = kBcaTableRegister + 4 * i;
    OZL_LOG(rt_post, SUP_LOG_INFO, "Marvell Init: BT Coex BCA Table %d [0x%X]=0x%X",
            static_cast<int>(i + 1), address, info->bcaTable[i]);
    BtH_Marvell_WriteRegister(address, info->bcaTable[i]);
    marvell_driver.bcaIndex = i + 1;
    return marvell_then(22);
}

// Needs the parameters of the Read BD_ADDR answer. They are present because step 5 leaves through
// marvell_then, so this step is entered by a fresh event and not through now().
uint32_t address_read(const BtHMarvellInitInfo *info, BLM_BUF *params)
{
    if (!AZURN_CHECK(BtH_Vendor_StoreLocalAddress(params) != 0, "0"))
        return kMarvellRunning;
    return now(info, has(info, BTH_INITFLAG_MARVELL_CHANGE_SPEED) ? 7 : 8);
}

// The controller is told first, while both sides still use the old speed; the host's UART follows
// in step 9. The record is not null here, because step 7 is chosen only when its flag is set.
uint32_t controller_speed(const BtHMarvellInitInfo *info)
{
    OZL_LOG(rt_post, SUP_LOG_INFO, "Marvell Init: Change HCI speed to %d",
            static_cast<int>(info->controllerSpeed));
    uint8_t p[4];
    BtH_Put16(p, static_cast<uint16_t>(info->controllerSpeed));
    BtH_Put16(p + 2, static_cast<uint16_t>(info->controllerSpeed >> 16));
    BtH_Tx_CmdParams(kUartBaud, p, sizeof p);
    return marvell_then(9);
}

uint32_t marvell_end()
{
    // Back to 0 so that the next start-up begins with the calibration again.
    BtHMarvellInitStep = 0;
    marvell_driver.calibrationSent = false;
    return BtH_Vendor_HandBack();
}

// The step numbers are labels, not an order: the full path is 0, 1, 2, 16 to 23, 3, 4, 5, 6, 7, 9,
// 8, 10, 11, 24. Steps with nothing to send chain within one call, so without a record the first
// call runs from 0 through 1 and 16 to 23 and returns after the firmware revision request of step
// 3.
uint32_t run(const BtHMarvellInitInfo *info, BLM_BUF *params)
{
    switch (BtHMarvellInitStep) {
    case 0:
        return calibrate(info);
    case 1:
        return set_address(info);
    case 2:
        marvell_driver.calibrationSent = false;
        OZL_LOG(rt_post, SUP_LOG_INFO, "Marvell Init: soft reset");
        BtH_Tx_Cmd(&BtHHost, BTH_OC_RESET, nullptr);
        return marvell_then(16);
    case 16:
        if (!has(info, BTH_INITFLAG_MARVELL_COEX_COMMAND))
            return now(info, 17);
        OZL_LOG(rt_post, SUP_LOG_INFO,
                "Marvell Init: BT Coex Cmd: %d 0x%X 0x%X 0x%X 0x%X 0x%X 0x%X 0x%X 0x%X",
                info->coexA, info->coexB, info->coexC, info->coexD, info->coexE, info->coexF,
                info->coexG, info->coexH, info->coexI);
        BtH_Marvell_SetCoexParams(info->coexA, info->coexB, info->coexC, info->coexD, info->coexE,
                                  info->coexF, info->coexG, info->coexH, info->coexI);
        return marvell_then(17);
    case 17:
        return coex_register(info, BTH_INITFLAG_MARVELL_COEX_REGISTER,
                             "Marvell Init: BT Coex Reg [0x%X]=0x%X", kCoexRegister, 0x1448, 18);
    case 18:
        // The value is evaluated before coex_register tests the flag, so a null record has to be
        // caught in the argument itself; the next two steps do the same.
        return coex_register(info, BTH_INITFLAG_MARVELL_BCA_MODE,
                             "Marvell Init: BT Coex BCA Mode [0x%X]=0x%X", kBcaModeRegister,
                             info != nullptr ? info->bcaMode : 0, 19);
    case 19:
        return coex_register(info, BTH_INITFLAG_MARVELL_BCA_CONTROL,
                             "Marvell Init: BT Coex BCA Control [0x%X]=0x%X", kBcaControlRegister,
                             info != nullptr ? info->bcaControl : 0, 20);
    case 20:
        return coex_register(info, BTH_INITFLAG_MARVELL_BCA_ANTENNA,
                             "Marvell Init: BT Coex BCA Antenna [0x%X]=0x%X", kBcaAntennaRegister,
                             info != nullptr ? info->bcaAntenna : 0, 21);
    case 21:
        // Cleared on each pass, so a table left half written by an aborted start-up begins again
        // at entry 0.
        marvell_driver.bcaIndex = 0;
        return now(info, 22);
    case 22:
        return bca_table(info);
    case 23:
        if (has(info, BTH_INITFLAG_MARVELL_COEX_CALLBACK) && info->coexCallback != nullptr) {
            OZL_LOG(rt_post, SUP_LOG_INFO, "Marvell Init: BT Coex Config Callback");
            // The callback runs inside this step and nothing waits for it: the firmware revision
            // is requested as soon as it returns.
            info->coexCallback();
        }
        return now(info, 3);
    case 3:
        BtH_Marvell_ReadFirmwareRevision();
        return marvell_then(4);
    case 4:
        // The flag decides here, not calibrationSent, which step 2 has already cleared; the
        // read-back is therefore requested even if the file could not be sent.
        if (!has(info, BTH_INITFLAG_MARVELL_CALIBRATION))
            return now(info, 5);
        BtH_Marvell_GetCalibrationParams();
        return marvell_then(5);
    case 5:
        BtH_Tx_Cmd(&BtHHost, BTH_OC_READ_BD_ADDR, nullptr);
        return marvell_then(6);
    case 6:
        return address_read(info, params);
    case 7:
        return controller_speed(info);
    case 9:
        OZL_LOG(rt_post, SUP_LOG_INFO, "Marvell Init: Change UART speed to %d",
                static_cast<int>(info->hostSpeed));
        uart_bt_reset(info->hostSpeed);
        // No command was sent, so the timer brings the next step, after 110 ms at the new speed.
        return marvell_tick_then(110, 8);
    case 8:
        if (has(info, BTH_INITFLAG_MARVELL_CHANGE_SPEED))
            OZL_LOG(rt_post, SUP_LOG_INFO, "Marvell Init: Change speed done");
        // Both routes meet here, with or without a speed change, and wait another 10 ms before PCM
        // or the end.
        return marvell_tick_then(10, has(info, BTH_INITFLAG_MARVELL_PCM) ? 10 : 24);
    case 10:
        // Steps 10 and 11 read the record without a check, since step 8 leads here only when the
        // PCM flag was found in it.
        BtH_Marvell_WritePCMSettings(info->pcmSettings);
        return marvell_then(11);
    case 11:
        BtH_Marvell_SetSCODataPath(info->scoDataPath);
        return marvell_then(24);
    case 24:
        return marvell_end();
    default:
        return kMarvellRunning;
    }
}

} // namespace

extern "C" {

uint32_t BtHMarvellInitStep;

BtHMarvellInitInfo *BtHMarvellRecord(void)
{
    return static_cast<BtHMarvellInitInfo *>(BtH_InitInfo[BTH_INITINFO_MARVELL]);
}

// Opcode and status are not looked at: except for the abort, each event runs the current step. The
// abort clears the step and calibrationSent, so the next start-up does not resume halfway.
uint32_t BtHMarvellSpecificInit(uint32_t event, uint16_t, uint8_t, BLM_BUF *params)
{
    if (event == BTH_INITEVT_ABORT) {
        BtHMarvellInitStep = 0;
        marvell_driver.calibrationSent = false;
        BtH_SetInitStage(BTH_STAGE_IDLE);
        return kMarvellHandedBack;
    }
    return run(BtHMarvellRecord(), params);
}
}
