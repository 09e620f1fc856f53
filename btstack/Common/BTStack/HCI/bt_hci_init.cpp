/*
 * Brings the Bluetooth controller from reset to ready and reports the result through
 * BtK_ModuleBootResult, 0 for success and 1 for failure. Inputs enter through BtH_Init, which
 * takes them one at a time under the K7 mutex. ctx holds the shared state: ctx.phase says what the
 * next command result means, ctx.event what the next timer expiry does. A normal run goes from HCI
 * Reset to the version read, to the driver picked by manufacturer or a plain address read, then to
 * the generic steps. Error handlers for the UART and the command timer abort a start-up that is
 * still under way.
 */
#include "bt_hci_init.h"

#include "azurn_assert.h"
#include "azurn_log.h"
#include "azurn_msgs.h"
#include "azurn_uart_ids.h"
#include "bt_hci_cmd.h"
#include "bt_hci_conn.h"
#include "bt_hci_core.h"
#include "bt_hci_evt.h"
#include "bt_hci_host.h"
#include "blm_count.h"
#include "bt_hci_init_steps.h"
#include "bt_hci_inquiry.h"
#include "bt_hci_le_cmd.h"
#include "bt_hci_opcodes.h"
#include "bt_hci_scan.h"
#include "bt_hci_interface.h"
#include "bt_hci_vendor_steps.h"
#include "bt_hci_vendors.h"
#include "btk_layer.h"
#include "ozl/sup_timer.h"
#include "ozl/supervis.h"
#include "ozl/uart.h"
#include "uart_bt.h"

#include <string.h>

namespace
{

// The step byte already names the follow-up when a result arrives: the generic steps send Write
// Page Scan Type and move on to 13. A bad status at 13 is therefore the refusal of that command,
// which refused() lets pass on CSR.
constexpr uint8_t kStepPageScanType = 13;
constexpr uint32_t kBootNormal = 0;
constexpr uint32_t kBootWakeUp = 2;
constexpr uint16_t kManufacturerInfineon = 9;
constexpr uint16_t kManufacturerMarvell = 72;

struct StartUp {
    uint32_t speed;
    BtH_VendorInit vendorInit;
    uint8_t initialised;
    uint32_t phase;
    uint32_t cursor;
    uint32_t event;
    // The manufacturer was unknown: the generic steps run without a driver.
    bool generic;
};

StartUp ctx;

void run_event(uint32_t event, uint16_t opcode, uint8_t status, BLM_BUF *params);

void send(uint16_t opcode)
{
    BtH_Tx_Cmd(&BtHHost, opcode, nullptr);
}

BtH_InitInfoHead *slot(uint32_t index)
{
    return static_cast<BtH_InitInfoHead *>(BtH_InitInfo[index]);
}

// A null hook leaves the current one in place instead of clearing it, which is why go_generic()
// clears the event hook with a call of its own.
void install(BtH_VendorInit init, BtH_CmdCompleteHook cmdHook, BtH_VendorEventHook eventHook)
{
    ctx.vendorInit = init;
    if (cmdHook != nullptr)
        BtH_Set_Manufacturer_Spe_Cmd_Complete_Cb(cmdHook);
    if (eventHook != nullptr)
        BtH_Set_Manufacturer_Spe_Event_Cb(eventHook);
}

// The driver by manufacturer; false for an unknown one.
bool choose_driver(uint16_t manufacturer)
{
    if (BTH_IS_ERICSSON_DRIVER(manufacturer)) {
        install(BtHEricssonSpecificInit, BtHEricssonSpecificCmdComplete, nullptr);
        return true;
    }
    switch (manufacturer) {
    case BTH_MANUFACTURER_BROADCOM:
        install(BtHBroadcomSpecificInit, BtHBroadcomSpecificCmdComplete, nullptr);
        BtHBroadcomFMRDSCmdCompleteCb = nullptr;
        return true;
    case BTH_MANUFACTURER_CSR:
        install(BtH_CSR_SpecificInit, nullptr, BtH_CSR_SpecificEvent);
        return true;
    case kManufacturerInfineon:
        install(BtHInfineonSpecificInit, nullptr, BtHInfineonSpecificEvent);
        return true;
    case kManufacturerMarvell:
        install(BtHMarvellSpecificInit, BtHMarvellSpecificCmdComplete, BtHMarvellSpecificEvent);
        return true;
    case BTH_MANUFACTURER_TI:
        install(BtHTISpecificInit, BtHTISpecificCmdComplete, BtHTISpecificEvent);
        return true;
    default:
        return false;
    }
}

// A standard controller: its address is read as a driver reads it, then the generic steps run
// from step 2. The Infineon start-up hook goes, so a vendor event is never taken for one of its
// events.
void go_generic(uint16_t manufacturer)
{
    OZL_LOG(BT_HCI, SUP_LOG_INFO, "Hci init: unknown manufacturer %d", manufacturer);
    ctx.generic = true;
    BtH_Set_Manufacturer_Spe_Event_Cb(nullptr);
    send(BTH_OC_READ_BD_ADDR);
}

// The address read without a driver: a controller that gives none keeps the zero address.
void generic_address_read(BLM_BUF *params)
{
    BtH_Vendor_StoreLocalAddress(params);
    ctx.phase = BtH_Vendor_HandBack();
}

void version_read(uint16_t opcode, uint8_t status, BLM_BUF *params)
{
    BtH_CancelStartUpTimer();
    // Set before the driver is chosen: the address read of go_generic() relies on it, as step()
    // takes its result in the vendor phase with no driver installed.
    ctx.phase = BTH_INITPHASE_VENDOR;
    // Bytes 4 and 5 of the returns hold the manufacturer, low byte first: 0x0F 0x00 gives 15,
    // Broadcom. Shorter or absent returns leave the manufacturer of an earlier run in force.
    if (params != nullptr && params->b_datalen >= 6)
        BtHHost.manufacturer =
            static_cast<uint16_t>(params->b_datap[4] | (params->b_datap[5] << 8));
    const uint16_t manufacturer = BtHHost.manufacturer;
    if (!choose_driver(manufacturer)) {
        go_generic(manufacturer);
        return;
    }
    ctx.phase = ctx.vendorInit(BTH_INITEVT_STEP, opcode, status, params);
}

// A refused command: the boot fails, but for the refusals that let the start-up go on.
bool refused(uint16_t opcode, uint8_t status)
{
    if (status == 0)
        return false;
    if (BtHStartUp.step == kStepPageScanType && BtHHost.manufacturer == BTH_MANUFACTURER_CSR) {
        AZURN_LOG_AT(BT_HCI, SUP_LOG_WARN, "WRITE_PAGE_SCAN_TYPE: Interlaced scan not possible");
        return false;
    }
    // Only a controller without a driver gets this leniency, and only for the unknown-command
    // status; any other error on an optional command still fails the boot.
    if (ctx.generic && ctx.phase == BTH_INITPHASE_GENERIC && status == BTH_STATUS_UNKNOWN_COMMAND &&
        BtH_InitOptionalCommand(opcode)) {
        OZL_LOG(BT_HCI, SUP_LOG_INFO, "Optional command 0x%04x not supported", opcode);
        return false;
    }
    // The first BR/EDR command of the generic steps: a controller without BR/EDR refuses it.
    if (opcode == BTH_OC_READ_CLASS_OF_DEVICE)
        OZL_LOG(BT_HCI, SUP_LOG_ERR,
                "Read Class of Device (0x0c23) refused with status 0x%02x: LE-only controllers are "
                "not supported",
                status);
    BtH_SetInitStage(BTH_STAGE_IDLE);
    BtK_ModuleBootResult(1);
    BtH_SetLastError(1, status);
    return true;
}

// The status check comes first: a driver or generic step sees a nonzero status only where
// refused() lets it pass.
void step(uint16_t opcode, uint8_t status, BLM_BUF *params)
{
    if (refused(opcode, status))
        return;
    switch (ctx.phase) {
    case BTH_INITPHASE_VERSION:
        version_read(opcode, status, params);
        return;
    case BTH_INITPHASE_VENDOR:
        if (ctx.vendorInit != nullptr)
            ctx.phase = ctx.vendorInit(BTH_INITEVT_STEP, opcode, status, params);
        else if (ctx.generic)
            generic_address_read(params);
        return;
    case BTH_INITPHASE_RESET:
        BtH_CancelStartUpTimer();
        send(BTH_OC_READ_LOCAL_VERSION_INFORMATION);
        ctx.phase = BTH_INITPHASE_VERSION;
        return;
    default:
        BtH_InitGenericStep(opcode, status, params);
        return;
    }
}

// The next filled slot at another speed, from the cursor; false when none is left.
bool retry_at_next_speed()
{
    // Only the speed tried last is skipped. With slots 1 and 2 at speed A and slot 3 at speed B,
    // the first retry takes slot 1 and sets the cursor to 2; the next passes over slot 2, takes
    // slot 3 and sets the cursor to 4.
    for (uint32_t i = ctx.cursor; i < BTH_INITINFO_SLOTS; ++i) {
        BtH_InitInfoHead *info = slot(i);
        if (info == nullptr || info->initialSpeed == ctx.speed)
            continue;
        OZL_LOG(BT_HCI, SUP_LOG_INFO, "HCI:try again");
        ctx.speed = info->initialSpeed;
        uart_bt_reset(ctx.speed);
        OZL_LOG(BT_HCI, SUP_LOG_INFO, "Reset hard");
        ctx.event = 1;
        ctx.cursor = i + 1;
        BtH_SetInitStage(BTH_STAGE_INIT);
        send(BTH_OC_RESET);
        ctx.phase = BTH_INITPHASE_RESET;
        BTH_ARM_TIMER(BtH_TCb_HCI, 5000);
        return true;
    }
    return false;
}

void trace(uint32_t code)
{
    OZL_LOG(BT_HCI, SUP_LOG_INFO, "0x%04x ", code);
}

// From a cold start with a silent controller and no CSR record, case 0 sends Reset 200 ms after
// the start, case 7 follows 3000 ms later with the CSR sync packet, and case 6 reports the failure
// 1000 ms after that, 4200 ms in all. A reset callback adds its own delay. An answered Reset stops
// this chain in step(), which cancels the timer.
void timer_expired()
{
    switch (ctx.event) {
    case 0:
        trace(0x1700);
        send(BTH_OC_RESET);
        ctx.event = 7;
        ctx.phase = BTH_INITPHASE_RESET;
        BTH_ARM_TIMER(BtH_TCb_HCI, BtH_InitInfo[BTH_INITINFO_CSR] != nullptr ? 500 : 3000);
        return;
    case 1:
        trace(0x1702);
        send(BTH_OC_READ_LOCAL_VERSION_INFORMATION);
        ctx.phase = BTH_INITPHASE_VERSION;
        ctx.event = 2;
        BTH_ARM_TIMER(BtH_TCb_HCI, 1000);
        return;
    case 2:
        OZL_LOG(BT_HCI, SUP_LOG_INFO, "HCI:unable to start module");
        if (retry_at_next_speed())
            return;
        ctx.cursor = BTH_INITINFO_SLOTS;
        OZL_LOG(BT_HCI, SUP_LOG_ERR, "HCI:unable to find manufacturer");
        ctx.event = 7;
        BTH_ARM_TIMER(BtH_TCb_HCI, 1000);
        return;
    case 3:
        trace(0x1701);
        ctx.event = 8;
        BTH_ARM_TIMER(BtH_TCb_HCI, 200);
        return;
    case 4:
    case 5:
        trace(0x1707);
        BtH_CancelStartUpTimer();
        // The driver is installed without a version read: the manufacturer is set by hand below,
        // and the next step goes straight to the Infineon driver. No command is sent and no timer
        // armed here.
        install(BtHInfineonSpecificInit, BtHInfineonSpecificCmdComplete, BtHInfineonSpecificEvent);
        ctx.event = 8;
        ctx.phase = BTH_INITPHASE_VENDOR;
        BtHHost.manufacturer = kManufacturerInfineon;
        return;
    case 6:
        trace(0x1704);
        ctx.event = 1;
        // A driver left waiting is reset before the failure is reported.
        run_event(BTH_INITEVT_ABORT, 0, 0, nullptr);
        BtK_ModuleBootResult(1);
        return;
    case 7:
        trace(0x1705);
        ctx.event = 6;
        uart_bt_set_state(UART_BT_RX_RUNNING);
        BtH_Set_Manufacturer_Spe_Event_Cb(BtH_CSR_SpecificEvent);
        BtH_ResetCommandTimer(&BtHHost);
        BtH_CSR_BCSPSendFastH4SyncPacket(BtHHost.BtHHC.transportId);
        BTH_ARM_TIMER(BtH_TCb_HCI, 1000);
        return;
    case 8:
        trace(0x1703);
        ctx.phase = BTH_INITPHASE_RESET;
        BtH_SetInitStage(BTH_STAGE_INIT);
        step(0, 0, nullptr);
        return;
    case 9:
        BtH_SetInitStage(BTH_STAGE_READY);
        BtK_ModuleBootResult(0);
        return;
    default:
        return;
    }
}

void reset_host_record()
{
    BtH_Lock();
    // The receive task reads it without the HCI lock, at any time of a restart.
    __atomic_store_n(&BtHHost.BtHHC.eventHandler, &BtH_Rx_Evt, __ATOMIC_RELEASE);
    memset(BtHHost.supportedCommands, 0, sizeof BtHHost.supportedCommands);
    BtHStartUp.step = 0;
    BtHHost.mainState = BTH_MAINST_INIT;
    memset(BtHHost.localFeatures, 0, sizeof BtHHost.localFeatures);
    BtHHost.localFeatures[0] = 0x20; // role switch
    BtHStartUp.scanEnable = 0;
    BtHStartUp.degradedSecurityAllowed = 1;
    BtHStartUp.simplePairingDebug = 0;
    // Hooks of an earlier run's driver must not see this run's results. Until a driver is chosen,
    // vendor events go to the start-up hook.
    BtHHost.vendorCmdCompleteHook = nullptr;
    BtHHost.cmdCompleteHook = nullptr;
    BtHHost.vendorEventHook = BtHSpecificEventOnStartUp;
    BtH_Unlock();
}

// What an earlier run left: name requests, discoverability nesting, the inquiry cache and
// filters, LE results awaited, the error history.
void clear_host_state()
{
    BtH_InitRemNameQueue();
    BtH_InitScanState();
    BtH_InitInquiryState();
    BtH_LE_CbQueue_Init();
    BtH_ClearErrors();
}

// In the timer-driven modes the Reset goes out when the timer expires. After a wake-up no timer is
// armed, and ctx.event and ctx.cursor keep their values; the next event given to BtH_Init then
// moves the run on.
void start(uint32_t mode)
{
    // The queue of an earlier start goes with its buffers.
    if (ctx.initialised != 0)
        BtH_ClearCommandQueue();
    clear_host_state();
    BtH_Init_ConnTable();
    // A driver an earlier start left half-way (a refused command ends the boot) starts over.
    run_event(BTH_INITEVT_ABORT, 0, 0, nullptr);
    // vendorInit is cleared only now, as the abort above still needed it.
    BtH_Lock();
    ctx.speed = BTH_SPEED_UNSET;
    ctx.vendorInit = nullptr;
    ctx.generic = false;
    // A start the timer drives begins at its first step and speed, whatever the last one reached.
    if (mode != kBootWakeUp) {
        ctx.event = 0;
        ctx.cursor = 0;
    }
    BtH_Unlock();
    // Transport id, empty queue of 14, no timers, one credit, nothing outstanding.
    BtH_InitCommandFlow(&BtHHost, UART_Bluetooth_Get_Id());
    sup_mutex_lock(&BtHHost.BtHHC.hciMutex);
    blm_count_set(BtHHost.BtHHC.aclPktsInFlight, 0);
    blm_count_set(BtHHost.BtHHC.scoPktsInFlight, 0);
    blm_count_set(BtHHost.BtHHC.lePktsInFlight, 0);
    sup_mutex_unlock(&BtHHost.BtHHC.hciMutex);
    reset_host_record();
    BtK_ConnectionDelayedInit();
    BtH_Lock();
    if (ctx.initialised == 0) {
        // Bit 7 marks a choice made before the first start; bit 0 is the choice. 0x81 becomes 1,
        // 0x80 becomes 0, and 0x01 without the mark becomes 0.
        BtHStartUp.simplePairingWanted = (BtHStartUp.simplePairingWanted & 0x80) != 0
                                             ? (BtHStartUp.simplePairingWanted & 0x01)
                                             : 0;
        BtHStartUp.maxAclRetries = 3;
        BtHStartUp.degradedSecurityAllowed = 1;
    }
    BtHStartUp.simplePairingDebug = 0;
    BtH_LPMInit();
    uint64_t delay = 200;
    if (mode == kBootWakeUp) {
        BtH_LPMAwakeBtModAfterDeepSleep();
    } else if (mode == kBootNormal) {
        const int uart = static_cast<int>(UART_Bluetooth_Get_Id());
        // Old bytes are dropped, the chip is reset, and reception restarts only after the reset.
        // The callback of the first filled slot adds to the wait: 300 returned gives 500 ms. It
        // runs with the HCI lock held.
        UART_Flush(uart);
        uart_bt_set_state(UART_BT_RX_SYNC);
        auto *info = static_cast<BtH_InitInfoHead *>(BtH_GetInitInfo());
        if (info != nullptr && info->resetCallback != nullptr)
            delay += info->resetCallback();
        UART_Restart_Receive(uart);
    }
    if (mode != kBootWakeUp)
        BTH_ARM_TIMER(BtH_TCb_HCI, delay);
    ctx.initialised = 1;
    BtH_Unlock();
}

} // namespace

extern "C" {

BtH_StartUpHost BtHStartUp;
// Pointers only: the records stay with the application and are read again at later starts, so they
// must remain valid for as long as they are set.
void *BtH_InitInfo[BTH_INITINFO_SLOTS];

// May be called with the K7 mutex already held, as BtH_TCb_StockError() does; it is then neither
// taken nor released here.
void BtH_Init(uint32_t event, uint16_t opcode, uint8_t status, BLM_BUF *params)
{
    // Command results arrive on the receive task: the start-up runs one input at a time under
    // the K7 mutex, as its timers do.
    const bool take = sup_k7mutex_is_taken() == 0;
    if (take)
        sup_k7mutex_lock();
    run_event(event, opcode, status, params);
    if (take)
        sup_k7mutex_unlock();
}

} // extern "C"

namespace
{

void run_event(uint32_t event, uint16_t opcode, uint8_t status, BLM_BUF *params)
{
    switch (event) {
    case BTH_INITEVT_START:
        start(status);
        return;
    case BTH_INITEVT_STEP:
        step(opcode, status, params);
        return;
    case BTH_INITEVT_TIMER:
        timer_expired();
        return;
    case BTH_INITEVT_ABORT:
        if (ctx.phase == BTH_INITPHASE_VENDOR && ctx.vendorInit != nullptr)
            ctx.phase = ctx.vendorInit(BTH_INITEVT_ABORT, 0, 0, nullptr);
        return;
    default:
        return;
    }
}

} // namespace

extern "C" {

void BtH_TCb_HCI(uint32_t message, uint32_t)
{
    if (message != SUP_MSG_TIMER_ONESHOT)
        return;
    if (BtHHost.mainState != BTH_MAINST_INIT) {
        OZL_LOG(BT_HCI, SUP_LOG_WARN, "BtH_TCb_HCI message == TIMER1, state != BTH_MAINST_INIT");
        return;
    }
    BtH_Init(BTH_INITEVT_TIMER, 0, 0, nullptr);
}

// Status 0 with no returns looks like a command that succeeded, so a driver can wait a moment and
// then go on with its next step.
void BtH_Init_Timer(uint32_t, uint32_t)
{
    BtH_Init(BTH_INITEVT_STEP, 0, 0, nullptr);
}

void BtH_InitError(void)
{
    BtH_Init(BTH_INITEVT_ABORT, 0, 0, nullptr);
    BtK_ModuleBootResult(1);
}

// hciMutex is released before BtH_Init takes the K7 mutex, so this handler does not hold the two
// together. After start-up the loss is passed up as MKNLEVT_ERROR instead.
void BtH_HandleUartError(BtHHostCtx *ctrl)
{
    sup_mutex_lock(&ctrl->BtHHC.hciMutex);
    BtH_ResetCommandTimer(ctrl);
    sup_mutex_unlock(&ctrl->BtHHC.hciMutex);
    if (BtHHost.mainState == BTH_MAINST_INIT) {
        BtH_CancelStartUpTimer();
        BtH_Init(BTH_INITEVT_ABORT, 0, 0, nullptr);
        BtK_ModuleBootResult(1);
        return;
    }
    BtH_Notify(MKNLEVT_ERROR, nullptr, ctrl->BtHHC.transportId);
}

void BtH_TCb_StockError(uint32_t, uint32_t ctrlIndex)
{
    BtHHostCtx *ctrl = BtH_CtrlFromIndex(ctrlIndex);
    if (!AZURN_CHECK(ctrl != nullptr, "ctrl"))
        return;
    BtH_HC_CTX &hc = ctrl->BtHHC;
    sup_mutex_lock(&hc.hciMutex);
    OZL_LOG(BT_HCI, SUP_LOG_CRIT,
            "Error: HCI Command not acknowledged (NumPendingCmds:%d LastCmd:0x%02X/0x%03X)",
            hc.NumPendingCommands, hc.lastOpcode >> 10, hc.lastOpcode & 0x3FF);
    AZURN_CHECK(false, "FALSE");
    // The timer has fired, so its id must not be used to cancel it later.
    hc.timerID = SUP_TIMER_INVALID;
    if (hc.NumPendingCommands == 0) {
        OZL_LOG(BT_HCI, SUP_LOG_CRIT, "Error: ctrl id %d NumPendingCommands is NULL",
                static_cast<int>(hc.transportId));
        AZURN_CHECK(false, "FALSE");
    }
    sup_mutex_unlock(&hc.hciMutex);
    if (ctrl->mainState == BTH_MAINST_INIT) {
        // Held over both calls, so no other start-up input gets in between the abort and the
        // report.
        sup_k7mutex_lock();
        BtH_Init(BTH_INITEVT_ABORT, 0, 0, nullptr);
        BtK_ModuleBootResult(1);
        sup_k7mutex_unlock();
    } else if (uart_bt_get_state() == UART_BT_RX_RUNNING) {
        BtH_Notify(MKNLEVT_ERROR, nullptr, hc.transportId);
    }
}

// The low byte is the step, the rest the main state: 0x0102 gives step 2 and main state 1, where
// the generic steps begin.
void BtH_SetInitStage(uint16_t stage)
{
    BtHStartUp.step = static_cast<uint8_t>(stage & 0xFF);
    BtHHost.mainState = stage >> 8;
}

uint16_t BtH_GetInitStage(void)
{
    return static_cast<uint16_t>((BtHHost.mainState << 8) | BtHStartUp.step);
}

uint32_t BtH_GetModuleStartUpEvent(void)
{
    return ctx.event;
}

// Takes effect at the next expiry; no timer is armed or moved here.
void BtH_SetModuleStartUpEvent(uint32_t code)
{
    ctx.event = code & 0xFFFF;
}

int32_t BtH_ArmTimer(void (*callback)(uint32_t, uint32_t), uint64_t delay_ms, const char *file,
                     int line, const char *function)
{
    if (sup_set_timer(callback, delay_ms, 0, nullptr, 0) == 0)
        return 1;
    OZL_LOG(BT_TIMER, SUP_LOG_ERR, "setTimer failed %s:%d (%s)", file, line, function);
    return 0;
}

void BtH_CancelStartUpTimer(void)
{
    sup_clear_timers_by_callback(BtH_TCb_HCI, 0);
}
}
