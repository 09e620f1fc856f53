// The CSR start-up steps: build identification, patch, platform keys, host interface, baud
// rate, address, warm reset, UART speed, audio, and Read BD_ADDR before handing back.
#include "azurn_assert.h"
#include "azurn_log.h"
#include "bt_hci_cmd.h"
#include "bt_hci_csr.h"
#include "bt_hci_init.h"
#include "bt_hci_opcodes.h"
#include "bt_hci_vendors.h"
#include "uart_bt.h"

#include <string.h>

namespace
{

// Returned while the vendor steps still hold the start-up and wait for an answer or a tick;
// kHandedBack is returned once they are done, abandoned or stopped by an error.
constexpr uint32_t kRunning = BTH_INITPHASE_VENDOR;
constexpr uint32_t kHandedBack = BTH_INITPHASE_GENERIC;
constexpr uint16_t kPsLmpFeatures = 0x00EF;
constexpr uint16_t kPsHostInterface = 0x01F9;
constexpr uint16_t kPsBaudRate = 0x01EA;
constexpr uint16_t kPsBdAddr = 0x0001;
constexpr uint32_t kDefaultBaudRate = 115200;

// One step now, as the start-up would run it.
uint32_t continue_now()
{
    // Re-enters the public entry, which picks its work from BtHCsrInitStep alone, so callers must
    // set the next step first. Used where a step sent nothing and armed no timer, so that no event
    // would come to go on with. The nested call's result is passed up.
    return BtH_CSR_SpecificInit(BTH_INITEVT_STEP, 0, 0, nullptr);
}

// Arms the tick; the step moves on only when it is armed.
uint32_t tick_then(uint64_t ms, uint32_t next)
{
    if (BTH_ARM_TIMER(BtH_Init_Timer, ms) != 0)
        BtHCsrInitStep = next;
    return kRunning;
}

// A write the PS layer refused gets no response: nothing would drive the next step.
uint32_t ps_write(uint16_t key, const uint16_t *value, uint16_t count, uint32_t next)
{
    // Zero means the value was null or had too many words, and no message was built.
    if (BtHCsrSetPsKey(key, value, count) == 0) {
        BtH_InitError();
        return kHandedBack;
    }
    // The step moves before the answer can be handled, so that answer is met by the next step.
    BtHCsrInitStep = next;
    return kRunning;
}

// The next record of a patch in {key, length, words} records, or the end of the list.
uint32_t patch_record(const uint16_t *records, uint32_t size, uint32_t step, const char *done_log,
                      uint64_t wait, uint32_t next)
{
    // Sends one record per call. BtHCsrPlatformPatch shows the path: with size 6 the first call
    // writes one word to key 0x01FE and moves the index to 3, the second writes key 0x01AB and
    // moves it to 6, and the third finds 6 not below 6 and ends the list. The caller passes its
    // own step number as step, so each answer comes back for the next record.
    if (BtHCsrPatchIndex < size) {
        const uint32_t at = BtHCsrPatchIndex;
        // A record running past the list's end would be read out of bounds.
        if (at + 2 > size || at + 2 + records[at + 1] > size) {
            AZURN_LOG_AT(BT_CSR, SUP_LOG_ERR, "CSR : patch record at %u is truncated",
                         static_cast<unsigned>(at));
            BtH_InitError();
            return kHandedBack;
        }
        const uint16_t length = records[at + 1];
        BtHCsrPatchIndex = static_cast<uint16_t>(at + 2 + length);
        return ps_write(records[at], records + at + 2, length, step);
    }
    // Steps 2 and 3 share this index, so it must be zero again before the next list starts.
    BtHCsrPatchIndex = 0;
    OZL_LOG(BT_CSR, SUP_LOG_INFO, "%s", done_log);
    return tick_then(wait, next);
}

// Splits 32 bits into two words, high word first: 115200 is 0x0001C200 and becomes 0x0001, 0xC200.
void put_words(uint16_t *out, uint32_t value)
{
    out[0] = static_cast<uint16_t>(value >> 16);
    out[1] = static_cast<uint16_t>(value);
}

uint32_t write_bd_addr(const BtHCsrInitInfo *info)
{
    OZL_LOG(BT_CSR, SUP_LOG_INFO, "CSR : Set BD ADDR");
    // Without the flag no key is written, so no answer would come; the warm reset is run at once
    // instead.
    if ((info->flags & CSR_INIT_SET_BDADDR) == 0) {
        BtHCsrInitStep = 10;
        return continue_now();
    }
    // The record holds the address lowest word first, with the UAP sharing the middle word with
    // the top of the LAP. For bdAddr {0x4455, 0x2233, 0x0011} the key gets 0x0033, 0x4455, 0x0022,
    // 0x0011.
    const uint16_t lap_low = info->bdAddr[0];
    const uint16_t lap_top = static_cast<uint16_t>(info->bdAddr[1] & 0xFF);
    const uint16_t uap = static_cast<uint16_t>(info->bdAddr[1] >> 8);
    const uint16_t nap = info->bdAddr[2];
    const uint16_t words[4] = {lap_top, lap_low, uap, nap};
    return ps_write(kPsBdAddr, words, 4, 10);
}

uint32_t warm_reset(const BtHCsrInitInfo *info)
{
    OZL_LOG(BT_CSR, SUP_LOG_INFO, "CSR : Warm reset");
    BtHCsrSetVarId(CSR_VARID_WARM_RESET, nullptr, 0);
    sup_mutex_lock(&BtHHost.BtHHC.hciMutex);
    BtH_ResetCommandTimer(&BtHHost);
    sup_mutex_unlock(&BtHHost.BtHHC.hciMutex);
    // With a new baud rate the receiver goes off now, and step 11 brings the UART back at the
    // host's speed 100 ms later.
    if ((info->flags & CSR_INIT_CHANGE_BAUDRATE) != 0) {
        uart_bt_set_state(UART_BT_RX_OFF);
        return tick_then(100, 11);
    }
    // The controller's restart drives the next step.
    BtHCsrInitStep = CSR_STEP_AFTER_RESET;
    return kRunning;
}

uint32_t audio()
{
    // While the audio set-up is in progress the step stays 16, so the next event calls it again
    // until it reports that it is done.
    const uint32_t result = BtHCsrConfigureAudio();
    if (result == CSR_AUDIO_DONE) {
        BtHCsrInitStep = 17;
        return continue_now();
    }
    AZURN_CHECK(result == CSR_AUDIO_IN_PROGRESS, "BtH_CSR_SpecificInit");
    return kRunning;
}

uint32_t bd_addr_read(BLM_BUF *params)
{
    // Without a full six-byte address the step stays 20 and the stored address is left untouched.
    if (!AZURN_CHECK(params != nullptr && params->b_datalen >= 6, "params != NULL"))
        return kRunning;
    memcpy(BtHHost.localAddress, params->b_datap, sizeof BtHHost.localAddress);
    const uint8_t *a = BtHHost.localAddress;
    // Printed from the last byte to the first, as the address is stored lowest byte first.
    OZL_LOG(rt_post, SUP_LOG_INFO, "BDAddr: %02X:%02X:%02X:%02X:%02X:%02X", a[5], a[4], a[3], a[2],
            a[1], a[0]);
    BtH_SetInitStage(BTH_STAGE_GENERIC);
    BtHCsrPatchIndex = 0;
    // This tick drives the generic stage. The step goes idle only when the tick is armed;
    // otherwise it remains 20.
    if (BTH_ARM_TIMER(BtH_Init_Timer, 10) == 0)
        return kRunning;
    BtHCsrInitStep = CSR_STEP_IDLE;
    return kHandedBack;
}

uint32_t abandon()
{
    // The patch index is left as it is, since step 0 clears it for the next full run.
    BtH_SetInitStage(BTH_STAGE_IDLE);
    BtHCsrInitStep = CSR_STEP_IDLE;
    return kHandedBack;
}

// No record: the generic start-up goes on without the vendor steps.
uint32_t without_record()
{
    AZURN_CHECK(false, "BtHCsrInfo != NULL");
    BtHCsrPatchIndex = 0;
    BtH_SetInitStage(BTH_STAGE_GENERIC);
    BtHCsrInitStep = CSR_STEP_IDLE;
    BTH_ARM_TIMER(BtH_Init_Timer, 10);
    return kHandedBack;
}

uint32_t run(BtHCsrInitInfo *info)
{
    // The kind of event is not looked at here: whatever arrives, an answer or a tick, runs the
    // current step. Numbers are labels, not a count, and step 7 goes straight to 9.
    switch (BtHCsrInitStep) {
    case 0: {
        const uint16_t zero = 0;
        // A boot abandoned in the middle of a patch left the index where it stopped.
        BtHCsrPatchIndex = 0;
        BtHCsrInitStep = 1;
        BtHCsrSendMessage(CSR_DESC_BCCMD, CSR_BCCMD_GETREQ, 0, CSR_VARID_BUILD_ID, 0, &zero, 1);
        return kRunning;
    }
    case 1:
        BtHCsrInitStep = 2;
        if (BtHCsrIdentifyPatch(info) == 0) {
            BtH_Init(BTH_INITEVT_TIMER, 0, 0, nullptr);
            return kRunning;
        }
        return continue_now();
    case 2:
        // With no patch data the size counts as 0, so the list ends at the first call and step 3
        // follows after 300 ms.
        return patch_record(info->patchData, info->patchData != nullptr ? info->patchSize : 0, 2,
                            "CSR : Loading platform patch", 300, 3);
    case 3:
        return patch_record(BtHCsrPlatformPatch, 6, 3, "CSR : Modify LMP feature if necessary", 300,
                            4);
    case 4: {
        // A read request has the same layout as a write: key, word count, store, then room for the
        // four words, here zero. Step 5 writes four words from psValue to the same key.
        const uint16_t payload[7] = {kPsLmpFeatures, 4, 0, 0, 0, 0, 0};
        BtHCsrInitStep = 5;
        BtHCsrSendMessage(CSR_DESC_BCCMD, CSR_BCCMD_GETREQ, 0, CSR_VARID_PS, 0, payload, 7);
        return kRunning;
    }
    case 5:
        return ps_write(kPsLmpFeatures, info->psValue, 4, 6);
    case 6: {
        const uint16_t host_interface = 3;
        return ps_write(kPsHostInterface, &host_interface, 1, 7);
    }
    case 7: {
        uint16_t words[2];
        // The key is written in both cases; without the flag it gets the default rate, 0x0001 and
        // 0xC200.
        const bool change = (info->flags & CSR_INIT_CHANGE_BAUDRATE) != 0;
        put_words(words, change ? info->controllerBaudRate : kDefaultBaudRate);
        return ps_write(kPsBaudRate, words, 2, 9);
    }
    case 9:
        return write_bd_addr(info);
    case 10:
        return warm_reset(info);
    case 11:
        // The UART is stopped before its speed changes, and reception is turned on last, so
        // nothing is received at the old speed in between.
        uart_bt_stop();
        uart_bt_reset(info->hostSpeed);
        uart_bt_set_state(UART_BT_RX_RUNNING);
        BtHCsrInitStep = CSR_STEP_RESTARTED;
        return kRunning;
    case CSR_STEP_RESTARTED:
        BtHCsrInitStep = CSR_STEP_AFTER_RESET;
        return continue_now();
    // Both ways out of the warm reset, with and without a new baud rate, meet here and go on to
    // audio.
    case CSR_STEP_AFTER_RESET:
        BtHCsrInitStep = 16;
        return continue_now();
    case 16:
        return audio();
    case 17:
        // Step 19 is handled in BtH_CSR_SpecificInit, where the full sequence joins the short one.
        return tick_then(300, 19);
    default:
        return kRunning;
    }
}

} // namespace

extern "C" {

// The one state of the start-up. Idle makes the next event begin the short sequence of Reset and
// Read BD_ADDR; BtH_CSR_BCSPSendFastH4SyncPacket sets 0, which selects the full one.
uint32_t BtHCsrInitStep = CSR_STEP_IDLE;
// Position in the current patch list, in 16-bit words, kept between calls while each record waits
// for its answer.
uint16_t BtHCsrPatchIndex;

uint32_t BtH_CSR_SpecificInit(uint32_t event, uint16_t, uint8_t, BLM_BUF *params)
{
    // Checked before the step, so an abort takes effect wherever the sequence stands.
    if (event == BTH_INITEVT_ABORT)
        return abandon();
    // The short sequence needs no record.
    switch (BtHCsrInitStep) {
    case CSR_STEP_IDLE:
        BtH_SetInitStage(BTH_STAGE_INIT);
        BtH_Tx_Cmd(&BtHHost, BTH_OC_RESET, nullptr);
        BtH_SetModuleStartUpEvent(7);
        if (BTH_ARM_TIMER(BtH_TCb_HCI, 5000) != 0)
            BtHCsrInitStep = 19;
        return kRunning;
    // Reached from the short sequence after Reset and from step 17 of the full one. Step 20 is set
    // before the command goes out, so that its answer reaches bd_addr_read.
    case 19:
        BtH_CancelStartUpTimer();
        BtHCsrInitStep = 20;
        BtH_Tx_Cmd(&BtHHost, BTH_OC_READ_BD_ADDR, nullptr);
        return kRunning;
    case 20:
        return bd_addr_read(params);
    default:
        break;
    }
    BtHCsrInitInfo *info = BtHCsrRecord();
    if (info == nullptr)
        return without_record();
    return run(info);
}
}
