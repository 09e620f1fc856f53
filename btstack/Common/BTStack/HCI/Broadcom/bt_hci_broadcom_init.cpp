// The Broadcom start-up steps, one per command result or tick: UART speed, patch (Write_RAM
// from memory, an HCD file or the legacy download), device address, Read BD_ADDR, feature
// mask, SCO/PCM routing, then the hand-back to the generic steps.
#include "azurn_assert.h"
#include "azurn_log.h"
#include "blm_fmgt.h"
#include "bt_hci_broadcom.h"
#include "bt_hci_broadcom_send.h"
#include "bt_hci_cmd.h"
#include "bt_hci_evt_log.h"
#include "bt_hci_init.h"
#include "bt_hci_opcodes.h"
#include "btk_buf.h"
#include "uart_bt.h"

#include "ozl/ozl_board.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

namespace
{

// Runs the vendor part of the start-up as a state machine. Each call of BtHBroadcomSpecificInit
// runs the one step named by BtHBroadcomInitStep; the step sends a command or arms a timer, stores
// its successor and returns kBroadcomRunning. When a patch is pending, the speed steps run twice:
// once before the download and again after patch_done has cleared the record's patch pointer. The
// patch offset and the HCD descriptor persist between calls, so reset_driver must clear them when
// a run is dropped.
constexpr uint32_t kBroadcomRunning = BTH_INITPHASE_VENDOR;
constexpr uint32_t kBroadcomHandedBack = BTH_INITPHASE_GENERIC;
constexpr uint16_t kWriteBdData = 0xFC01;
constexpr uint16_t kBroadcomSetSupportedFeatures = 0xFC0B;
constexpr uint16_t kUpdateBaudRate = 0xFC18;
constexpr uint16_t kLoadingMiniDrv = 0xFC2E;
constexpr uint16_t kWriteRam = 0xFC4C;
constexpr uint16_t kLaunchRam = 0xFC4E;
constexpr uint64_t kLaunchTimeoutMs = 5000;

// The values are labels, not an order. A run with a speed change and an in-memory patch goes 9,
// 10, 2, 3, 1 (repeated), 4, then 9 and 10 again before the address steps.
enum : uint32_t {
    kStepWriteRam = 1,
    kStepPatch = 2,
    kStepPatchSource = 3,
    kStepPatchDone = 4,
    kStepLegacy = 5,
    kStepWriteBdAddr = 7,
    kStepSpeed = 9,
    kStepSpeedSet = 10,
    kStepReadBdAddr = 11,
    kStepBdAddrRead = 12,
    kStepFeaturesRead = 13,
    kStepHcd = 14,
    kStepPcm = 15,
    kStepDone = 16,
};

// Without a record the steps of a record without flags run.
BtHBroadcomInitInfo no_record;

// Returns a reference because patch_source and patch_done write to the record, and those changes
// must outlast the call.
BtHBroadcomInitInfo &record()
{
    auto *r = static_cast<BtHBroadcomInitInfo *>(BtH_InitInfo[BTH_INITINFO_BROADCOM]);
    return r != nullptr ? *r : no_record;
}

bool has(const BtHBroadcomInitInfo &r, uint32_t flag)
{
    return (r.flags & flag) != 0;
}

// The flag alone is not enough: patch_done clears the pointer, which is what stops the second pass
// through the speed steps from loading the patch again.
bool patch_pending(const BtHBroadcomInitInfo &r)
{
    return has(r, BTH_INITFLAG_BROADCOM_PATCH) && r.patch != nullptr;
}

// change_speed and speed_set both ask this, so the controller and the host pick their rates from
// the same pair.
bool before_patch_speed(const BtHBroadcomInitInfo &r)
{
    return patch_pending(r) && has(r, BTH_INITFLAG_BROADCOM_PREPATCH_SPEED);
}

uint32_t after_address_step(const BtHBroadcomInitInfo &r)
{
    return has(r, BTH_INITFLAG_BROADCOM_WRITE_BDADDR) ? kStepWriteBdAddr : kStepReadBdAddr;
}

// For steps with no command outstanding: the timer, not a Command Complete, brings on the next
// step.
uint32_t broadcom_tick_then(uint64_t ms, uint32_t next)
{
    BTH_ARM_TIMER(BtH_Init_Timer, ms);
    BtHBroadcomInitStep = next;
    return kBroadcomRunning;
}

// The step stored here runs on the command's result. A step may name itself, as write_ram does to
// repeat.
uint32_t send_then(uint16_t opcode, const uint8_t *params, uint32_t length, uint32_t next)
{
    BtHBroadcomSend(opcode, params, length);
    BtHBroadcomInitStep = next;
    return kBroadcomRunning;
}

void init_error_tick(uint32_t, uint32_t)
{
    BtH_InitError();
}

// The patch cannot be loaded: the start-up ends in failure shortly.
uint32_t fail_soon()
{
    BTH_ARM_TIMER(init_error_tick, 10);
    return kBroadcomRunning;
}

void close_hcd_file()
{
    if (hcdfile_fd >= 0)
        close(hcdfile_fd);
    // With -1 a second close does nothing, and the next hcd_record opens the file again from its
    // start.
    hcdfile_fd = -1;
}

// Back to the entry: nothing of an earlier run is left open or installed.
void reset_driver()
{
    BtHBroadcomInitStep = BTH_BROADCOM_STEP_ENTRY;
    BtHBroadcomPatchOffset = 0;
    close_hcd_file();
    if (BtHBroadcomLegacyDLState != BTH_BROADCOM_LEGACY_STOPPED)
        BtHBroadcomStopLegacyDL();
}

uint32_t entry(const BtHBroadcomInitInfo &r)
{
    BtH_SetInitStage(BTH_STAGE_INIT);
    // The new step is stored before BtH_Init is called, so a nested call finds it and does not run
    // the entry again. The call is needed because the entry sends no command and arms no timer
    // that would carry the start-up on.
    BtHBroadcomInitStep =
        has(r, BTH_INITFLAG_BROADCOM_CHANGE_SPEED) ? kStepSpeed : after_address_step(r);
    BtH_Init(BTH_INITEVT_STEP, 0, 0, nullptr);
    return kBroadcomRunning;
}

uint32_t change_speed(const BtHBroadcomInitInfo &r)
{
    // Two zero bytes, then the 32-bit rate from offset 2.
    uint8_t p[6] = {0, 0};
    BtHBroadcomPut32(p + 2,
                     before_patch_speed(r) ? r.controllerSpeedBeforePatch : r.controllerSpeed);
    return send_then(kUpdateBaudRate, p, sizeof p, kStepSpeedSet);
}

// Runs on the answer to the speed command, which still arrives at the old rate; changing the
// host's UART earlier would lose it. This is also the only way to kStepPatch, so a record without
// the change-speed flag loads no patch.
uint32_t speed_set(const BtHBroadcomInitInfo &r)
{
    uart_bt_stop();
    uart_bt_reset(before_patch_speed(r) ? r.hostSpeedBeforePatch : r.hostSpeed);
    return broadcom_tick_then(20, patch_pending(r) ? kStepPatch : after_address_step(r));
}

uint32_t patch(const BtHBroadcomInitInfo &r)
{
    OZL_LOG(rt_post, SUP_LOG_INFO, "Broadcom:patch");
    BtH_Tx_Cmd(&BtHHost, kLoadingMiniDrv, nullptr);
    BtH_CancelStartUpTimer();
    // The legacy flag is tested before patch_source looks at the HCD flag, so it wins when both
    // are set.
    BtHBroadcomInitStep =
        has(r, BTH_INITFLAG_BROADCOM_LEGACY_DOWNLOAD) ? kStepLegacy : kStepPatchSource;
    return kBroadcomRunning;
}

uint32_t patch_source(BtHBroadcomInitInfo &r)
{
    // With this flag r.patch is a path string below the root file system; otherwise it points at
    // the patch bytes.
    if (has(r, BTH_INITFLAG_BROADCOM_HCD_FILE)) {
        snprintf(hcdfile_path, sizeof hcdfile_path, "%s/%s", BLM_FMGT_GetAzurnRootFS(),
                 static_cast<const char *>(r.patch));
        return broadcom_tick_then(50, kStepHcd);
    }
    if (!has(r, BTH_INITFLAG_BROADCOM_KEEP_RAM_ADDRESS))
        r.patchRamAddress = BTH_BROADCOM_PATCH_RAM_ADDRESS;
    return broadcom_tick_then(50, kStepWriteRam);
}

// One chunk per call, the next on its Command Complete; then Launch_RAM.
uint32_t write_ram(const BtHBroadcomInitInfo &r)
{
    // A patch of two chunks and 10 bytes takes three calls, the last with n = 10 and 14 parameter
    // bytes. A size of 0 goes straight to the launch.
    if (BtHBroadcomPatchOffset < r.patchSize) {
        const uint32_t left = r.patchSize - BtHBroadcomPatchOffset;
        const uint32_t n =
            left < BTH_BROADCOM_WRITE_RAM_CHUNK ? left : BTH_BROADCOM_WRITE_RAM_CHUNK;
        uint8_t p[4 + BTH_BROADCOM_WRITE_RAM_CHUNK];
        BtHBroadcomPut32(p, r.patchRamAddress + BtHBroadcomPatchOffset);
        memcpy(p + 4, static_cast<const uint8_t *>(r.patch) + BtHBroadcomPatchOffset, n);
        // Advances by a whole chunk even after a short one. The offset may end beyond patchSize,
        // which only has to fail the test above.
        BtHBroadcomPatchOffset += BTH_BROADCOM_WRITE_RAM_CHUNK;
        return send_then(kWriteRam, p, 4 + n, kStepWriteRam);
    }
    BTH_ARM_TIMER(BtH_TCb_HCI, kLaunchTimeoutMs);
    const uint8_t launch[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    return send_then(kLaunchRam, launch, sizeof launch, kStepPatchDone);
}

// Expects no open descriptor: when the path cannot be resolved, hcdfile_fd stays -1 and the result
// is false.
bool open_hcd_file()
{
    char resolved[PATH_MAX];
    if (ozl_board_path(hcdfile_path, resolved, sizeof resolved) != nullptr)
        hcdfile_fd = open(resolved, O_RDONLY | O_CLOEXEC);
    return hcdfile_fd >= 0;
}

// One record per call, the next on its Command Complete.
uint32_t hcd_record()
{
    // Only the first call opens the file; later calls go on from the position the descriptor
    // holds.
    if (hcdfile_fd < 0 && !open_hcd_file()) {
        OZL_LOG_COLOR(BT_HCI, SUP_LOG_ERR, BTH_LOG_COLOR, "Can't open Broadcom hcd patch file");
        return fail_soon();
    }
    uint16_t opcode = 0;
    BLM_BUF *params = nullptr;
    switch (BtHBroadcomReadHcdRecord(hcdfile_fd, &opcode, &params)) {
    case BTH_HCD_RECORD:
        // The step is left at kStepHcd, so the command's result leads back here for the next
        // record.
        BtH_Tx_Cmd(&BtHHost, opcode, params);
        return kBroadcomRunning;
    // Reported only when the file ends exactly between two records; a record cut short takes the
    // default branch and fails the start-up.
    case BTH_HCD_END:
        close_hcd_file();
        return broadcom_tick_then(50, kStepPatchDone);
    default:
        close_hcd_file();
        return fail_soon();
    }
}

// Sends no HCI command. The received bytes drive the download, and its closing timer calls
// BtH_Init_Timer, after which patch_done is the step to run.
uint32_t legacy(const BtHBroadcomInitInfo &r)
{
    BtHBroadcomStartLegacyDL(static_cast<const uint8_t *>(r.patch), r.patchSize);
    BtHBroadcomInitStep = kStepPatchDone;
    return kBroadcomRunning;
}

uint32_t patch_done(BtHBroadcomInitInfo &r)
{
    BtH_CancelStartUpTimer();
    uart_bt_stop();
    // The host returns to the initial rate, and the speed steps then raise both sides again, this
    // time to controllerSpeed and hostSpeed.
    uart_bt_reset(r.initialSpeed);
    // Later start-ups with this record load no patch.
    r.patch = nullptr;
    return broadcom_tick_then(250, kStepSpeed);
}

uint32_t write_bd_addr(const BtHBroadcomInitInfo &r)
{
    uint8_t p[6];
    memcpy(p, r.bdAddr, sizeof p);
    return send_then(kWriteBdData, p, sizeof p, kStepReadBdAddr);
}

uint32_t bd_addr_read(const BtHBroadcomInitInfo &r, BLM_BUF *params)
{
    if (!AZURN_CHECK(params != nullptr && params->b_datalen >= 6, "0"))
        return kBroadcomRunning;
    memcpy(BtHHost.localAddress, params->b_datap, sizeof BtHHost.localAddress);
    const uint8_t *a = BtHHost.localAddress;
    // The address is held least significant byte first, so it is printed from a[5] down: 01 02 03
    // 04 05 06 appears as 06:05:04:03:02:01.
    OZL_LOG(rt_post, SUP_LOG_INFO, "BDAddr: %02X:%02X:%02X:%02X:%02X:%02X", a[5], a[4], a[3], a[2],
            a[1], a[0]);
    if (has(r, BTH_INITFLAG_BROADCOM_MASK_FEATURES)) {
        BtH_Tx_Cmd(&BtHHost, BTH_OC_READ_LOCAL_SUPPORTED_FEATURES, nullptr);
        BtHBroadcomInitStep = kStepFeaturesRead;
        return kBroadcomRunning;
    }
    BtHBroadcomInitStep = kStepPcm;
    // No command is outstanding here, so the next step is run directly.
    return BtHBroadcomSpecificInit(0, 0, 0, nullptr);
}

uint32_t features_read(const BtHBroadcomInitInfo &r, BLM_BUF *params)
{
    if (!AZURN_CHECK(params != nullptr && params->b_datalen >= 8, "0"))
        return kBroadcomRunning;
    uint8_t features[8];
    for (size_t i = 0; i < sizeof features; ++i)
        features[i] = static_cast<uint8_t>(params->b_datap[i] & ~r.featureMask[i]);
    return send_then(kBroadcomSetSupportedFeatures, features, sizeof features, kStepPcm);
}

uint32_t done()
{
    BtH_SetInitStage(BTH_STAGE_GENERIC);
    BtHBroadcomPatchOffset = 0;
    // Back at the entry, so the next start-up begins afresh; the tick armed below then carries on
    // with the generic steps.
    BtHBroadcomInitStep = BTH_BROADCOM_STEP_ENTRY;
    BTH_ARM_TIMER(BtH_Init_Timer, 10);
    return kBroadcomHandedBack;
}

uint32_t run(BtHBroadcomInitInfo &r, BLM_BUF *params)
{
    switch (BtHBroadcomInitStep) {
    case BTH_BROADCOM_STEP_ENTRY:
        return entry(r);
    case kStepSpeed:
        return change_speed(r);
    case kStepSpeedSet:
        return speed_set(r);
    case kStepPatch:
        return patch(r);
    case kStepPatchSource:
        return patch_source(r);
    case kStepWriteRam:
        return write_ram(r);
    case kStepHcd:
        return hcd_record();
    case kStepLegacy:
        return legacy(r);
    case kStepPatchDone:
        return patch_done(r);
    case kStepWriteBdAddr:
        return write_bd_addr(r);
    case kStepReadBdAddr:
        BtH_Tx_Cmd(&BtHHost, BTH_OC_READ_BD_ADDR, nullptr);
        BtHBroadcomInitStep = kStepBdAddrRead;
        return kBroadcomRunning;
    case kStepBdAddrRead:
        return bd_addr_read(r, params);
    case kStepFeaturesRead:
        return features_read(r, params);
    case kStepPcm:
        BtH_Broadcom_WriteSCOPCMIntParam(0, 1, 0, 1, 1);
        BtHBroadcomInitStep = kStepDone;
        return kBroadcomRunning;
    case kStepDone:
        return done();
    default:
        azurn_check(false, "BtHBroadcomSpecificInit", __LINE__, "0");
        return kBroadcomRunning;
    }
}

} // namespace

extern "C" {

uint32_t BtHBroadcomInitStep = BTH_BROADCOM_STEP_ENTRY;
uint32_t BtHBroadcomPatchOffset;
// -1 means closed, since 0 is a valid descriptor.
int hcdfile_fd = -1;
char hcdfile_path[BTH_BROADCOM_HCD_PATH_SIZE];

uint32_t BtHBroadcomSpecificInit(uint32_t event, uint16_t opcode, uint8_t, BLM_BUF *params)
{
    // Handled before the step is looked at, so an abort works from any of them.
    if (event == BTH_INITEVT_ABORT) {
        reset_driver();
        BtH_SetInitStage(BTH_STAGE_IDLE);
        return kBroadcomHandedBack;
    }
    // A new start-up hands over right after the version: whatever an earlier one that failed
    // on a refused command left is dropped.
    if (opcode == BTH_OC_READ_LOCAL_VERSION_INFORMATION &&
        BtHBroadcomInitStep != BTH_BROADCOM_STEP_ENTRY)
        reset_driver();
    return run(record(), params);
}
}
