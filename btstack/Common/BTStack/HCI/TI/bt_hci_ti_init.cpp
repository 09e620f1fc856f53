// The TI start-up steps: system status and patch version, the init scripts when no patch is
// loaded yet (with the UART speed raised first when asked), address, speed, codec, LMP version
// on WL8 chips and DDIP, then the hand-back.
#include "azurn_assert.h"
#include "azurn_log.h"
#include "bt_hci_bytes.h"
#include "bt_hci_cmd.h"
#include "bt_hci_opcodes.h"
#include "bt_hci_ti.h"
#include "bt_hci_vendor_steps.h"
#include "bt_hci_vendors.h"
#include "uart_bt.h"

#include <string.h>

namespace
{

// The two return values tell the caller whether the vendor part still goes on or has given up
// control.
constexpr uint32_t kTiRunning = BTH_INITPHASE_VENDOR;
constexpr uint32_t kTiHandedBack = BTH_INITPHASE_GENERIC;
constexpr uint16_t kGetSystemStatus = 0xFE1F;
constexpr uint16_t kReadPatchVersion = 0xFF22;
constexpr uint16_t kUpdateUartBaudrate = 0xFF36;
constexpr uint16_t kWriteBdAddr = 0xFC06;
constexpr uint16_t kWriteCodecConfig = 0xFD06;
constexpr uint32_t kSystemStatusBytes = 4;
constexpr uint32_t kPatchVersionBytes = 10;
constexpr uint32_t kLmpVersionRegister = 0x200869E4;
// PCM at 8,000 frames per second (bytes 3..6).
constexpr uint8_t kCodecConfig[34] = {0x00, 0x01, 0x00, 0x40, 0x1F, 0x00, 0x00, 0x01, 0x00,
                                      0x00, 0x00, 0x00, 0x10, 0x00, 0x01, 0x00, 0x00, 0x10,
                                      0x00, 0x01, 0x00, 0x01, 0x00, 0x10, 0x00, 0x11, 0x00,
                                      0x00, 0x10, 0x00, 0x11, 0x00, 0x01, 0x00};

// Declared early because now and run call each other.
uint32_t run(BtHTIInitInfo *info, BLM_BUF *params);

bool has(const BtHTIInitInfo *info, uint32_t flag)
{
    return (info->flags & flag) != 0;
}

bool wl8(const BtHTIInitInfo *info)
{
    return info->chip == BTH_TI_CHIP_WL8;
}

// Used after a command has been sent: the stored step runs when run is next entered, on that
// command's completion.
uint32_t ti_then(uint32_t next)
{
    BtHTIInitStep = next;
    return kTiRunning;
}

// The next step at once, in the same call, without a completion.
uint32_t now(BtHTIInitInfo *info, uint32_t next)
{
    BtHTIInitStep = next;
    // The step gets no reply this way, so steps 10, 11 and 15, which read one, are reached only
    // through ti_then.
    return run(info, nullptr);
}

// Step 5 writes the record's address and then goes to 14 as well, so the address is read back on
// both paths.
uint32_t address_or_read(BtHTIInitInfo *info)
{
    return has(info, BTH_INITFLAG_TI_WRITE_BDADDR) ? 5 : 14;
}

void send_speed(uint32_t speed)
{
    uint8_t p[4];
    // Low half first: 921600, or 0x000E1000, is sent as 00 10 0E 00.
    BtH_Put16(p, static_cast<uint16_t>(speed));
    BtH_Put16(p + 2, static_cast<uint16_t>(speed >> 16));
    BtH_Tx_CmdParams(kUpdateUartBaudrate, p, sizeof p);
}

uint32_t first_speed(const BtHTIInitInfo *info)
{
    // A WL8 chip asked for 3000000 is first set to 921600, and steps 3 and 4 bring it to the full
    // speed after the script. Steps 1 and 2 both call this, so chip and UART get the same figure.
    return wl8(info) && info->speed > BTH_TI_WL8_SPEED_CAP ? BTH_TI_WL8_SPEED_CAP : info->speed;
}

// Runs in the step after the speed command, once its completion has come in at the old speed;
// switching sooner would lose that reply.
void switch_uart(uint32_t speed)
{
    uart_bt_stop();
    uart_bt_reset(speed);
    OZL_LOG(rt_post, SUP_LOG_INFO, "Changing speed to %d", static_cast<int>(uart_bt_get_speed()));
}

uint32_t system_status(BtHTIInitInfo *info, BLM_BUF *params)
{
    // The chip code is known only from a whole status.
    if (params != nullptr && params->b_datalen >= kSystemStatusBytes) {
        const uint8_t *r = params->b_datap;
        info->chip = r[0];
        OZL_LOG(rt_post, SUP_LOG_INFO, "Software %d.%d chip rev %d mode %d", r[0], r[1], r[2],
                r[3]);
    } else {
        AZURN_LOG_AT(rt_post, SUP_LOG_WARN, "TI system status too short: chip unknown");
    }
    // Asked for even after a short status. The chip code then stays unknown and the steps for
    // non-WL8 chips are taken.
    BtH_Tx_Cmd(&BtHHost, kReadPatchVersion, nullptr);
    return ti_then(11);
}

uint32_t patch_version(BtHTIInitInfo *info, BLM_BUF *params)
{
    // The length must match exactly. Otherwise the scripts are played at the present speed, as if
    // no patch were loaded.
    if (params == nullptr || params->b_datalen != kPatchVersionBytes) {
        AZURN_CHECK(false, "FALSE");
        return now(info, 6);
    }
    const uint8_t *r = params->b_datap;
    // Three zero bytes mean that no patch is loaded yet. The speed is raised before the scripts
    // only if the record asks for it.
    if (r[6] == 0 && r[7] == 0 && r[8] == 0)
        return now(info, has(info, BTH_INITFLAG_TI_CHANGE_SPEED) ? 1 : 6);
    OZL_LOG(rt_post, SUP_LOG_INFO, "Init Patch %d.%d.%d already loaded", r[6], r[7], r[8]);
    // With a patch in place both the scripts and the early speed change are skipped; address_read
    // can still raise the speed later.
    return now(info, address_or_read(info));
}

// One record per call; a script that ends without sending goes on at once.
uint32_t play(BtHTIInitInfo *info, uint32_t type, uint32_t (*after)(BtHTIInitInfo *))
{
    int32_t sent = 0;
    // While records remain the step number is left alone, so the next completion comes back to
    // this same script.
    if (BtH_TI_PlayInitScript(type, &sent) == 0)
        return kTiRunning;
    const uint32_t next = after(info);
    // If the last record went out in this call, its completion must come before the next step. If
    // nothing was sent no completion will come, so the next step has to start here.
    return sent != 0 ? ti_then(next) : now(info, next);
}

uint32_t after_init_script(BtHTIInitInfo *info)
{
    OZL_LOG(rt_post, SUP_LOG_INFO, "Init Patch loaded");
    // WL8 chips need one script only; the others play the BLE script in step 12 before going on to
    // the address.
    if (wl8(info))
        return address_or_read(info);
    OZL_LOG(rt_post, SUP_LOG_INFO, "BLE Patch loading");
    return 12;
}

uint32_t write_address(const BtHTIInitInfo *info)
{
    uint8_t p[6];
    memcpy(p, info->bdAddr, 6);
    uint8_t msb_first[6];
    // The record holds the least significant byte first and the command wants the reverse: 01 02
    // 03 04 05 06 goes out as 06 05 04 03 02 01.
    for (int i = 0; i < 6; ++i)
        msb_first[i] = p[5 - i];
    BtH_Tx_CmdParams(kWriteBdAddr, msb_first, sizeof msb_first);
    return ti_then(14);
}

uint32_t address_read(BtHTIInitInfo *info, BLM_BUF *params)
{
    BtH_Vendor_StoreLocalAddress(params);
    // Compares with the speed the UART really has, so a speed already reached in step 2 is not set
    // again, while a capped WL8 chip or one with its patch already loaded still gets its change.
    const bool speed =
        has(info, BTH_INITFLAG_TI_CHANGE_SPEED) && uart_bt_get_speed() != info->speed;
    return now(info, speed ? 3 : 17);
}

uint32_t ti_hand_back()
{
    // Step and script player are both cleared, so that a later start-up begins at step 0 with no
    // half-played script.
    BtHTIInitStep = 0;
    BtH_TI_StopInitScript();
    return BtH_Vendor_HandBack();
}

// Runs the stored step. The numbers are labels, not an order: the longest way for a WL8 chip is 0,
// 10, 11, 1, 2, 6, 5, 14, 15, 3, 4, 17, 20, 21, 22.
uint32_t run(BtHTIInitInfo *info, BLM_BUF *params)
{
    switch (BtHTIInitStep) {
    case 0:
        // Cleared before the status is asked for, so that a short reply cannot leave the code of
        // an earlier start-up in the record.
        info->chip = BTH_TI_CHIP_UNKNOWN;
        BtH_Tx_Cmd(&BtHHost, kGetSystemStatus, nullptr);
        return ti_then(10);
    case 10:
        return system_status(info, params);
    case 11:
        return patch_version(info, params);
    case 1:
        send_speed(first_speed(info));
        return ti_then(2);
    case 2:
        switch_uart(first_speed(info));
        return now(info, 6);
    case 6:
        return play(info, wl8(info) ? BTH_TI_SCRIPT_WL18 : BTH_TI_SCRIPT_WL127, after_init_script);
    case 12:
        return play(info, BTH_TI_SCRIPT_WL127_BLE, address_or_read);
    case 5:
        return write_address(info);
    case 14:
        BtH_Tx_Cmd(&BtHHost, BTH_OC_READ_BD_ADDR, nullptr);
        return ti_then(15);
    case 15:
        return address_read(info, params);
    case 3:
        send_speed(info->speed);
        return ti_then(4);
    case 4:
        switch_uart(info->speed);
        return now(info, 17);
    case 17:
        OZL_LOG(rt_post, SUP_LOG_INFO, "set pcm to 8k");
        BtH_Tx_CmdParams(kWriteCodecConfig, kCodecConfig, sizeof kCodecConfig);
        // Only WL8 chips pass through step 20, which writes the LMP version register.
        return ti_then(wl8(info) ? 20 : 21);
    case 20:
        OZL_LOG(rt_post, SUP_LOG_INFO, "Setting LMP Version to 4.0");
        BtH_TI_WriteHardwareRegister(kLmpVersionRegister, 0x0040);
        return ti_then(21);
    case 21:
        BtH_TI_DDIP_Configure();
        return ti_then(22);
    case 22:
        return ti_hand_back();
    default:
        azurn_soft_assert(0, "BtHTISpecificInit", __LINE__, "FALSE");
        return kTiRunning;
    }
}

} // namespace

extern "C" {

uint32_t BtHTIInitStep;

BtHTIInitInfo *BtHTIRecord(void)
{
    return static_cast<BtHTIInitInfo *>(BtH_InitInfo[BTH_INITINFO_TI]);
}

uint32_t BtHTISpecificInit(uint32_t event, uint16_t, uint8_t, BLM_BUF *params)
{
    // Handled before the record is looked up, so an abort works without one.
    if (event == BTH_INITEVT_ABORT) {
        BtHTIInitStep = 0;
        BtH_TI_StopInitScript();
        BtH_SetInitStage(BTH_STAGE_IDLE);
        return kTiHandedBack;
    }
    BtHTIInitInfo *info = BtHTIRecord();
    if (info == nullptr) {
        // The start-up keeps the chip code in the record: it cannot run without one.
        AZURN_LOG_AT(rt_post, SUP_LOG_ERR, "TI controller without an init record");
        BtHTIInitStep = 0;
        BtH_InitError();
        return kTiHandedBack;
    }
    return run(info, params);
}
}
