#include "bt_hci_csr_h4ds.h"

#include "azurn_assert.h"
#include "azurn_log.h"
#include "azurn_msgs.h"
#include "bt_hci_host.h"
#include "bt_hci_link_events.h"
#include "azurn_app_notify.h"
#include "btk_buf.h"
#include "bt_hci_cmd.h"
#include "bt_hci_company.h"
#include "bt_hci_conn.h"
#include "bt_hci_csr.h"
#include "bt_hci_csr_lpm_context.h"
#include "bt_hci_init.h"
#include "btk_layer.h"
#include "uart_bt.h"

#include "ozl/ozl_assert.h"
#include "ozl/sup_timer.h"

#include <cstring>

extern "C" {
uint32_t BtHCsrH4dsAwake;
uint32_t BtHCsrH4dsPeerAwake;
uint32_t BtHCsrH4dsLastLinkMsg;
// Moves from 0 or 1 to 3 when a sync is acknowledged, and to 5 when the conf after it is.
uint32_t BtHCsrH4dsSyncState;
uint8_t BtHCsrH4dsSleepRequested;
// A wake-up begun by the host is under way. It prevents a second start and tells on_im_awake which
// side began.
uint8_t BtHCsrH4dsWakeEngaged;
// Set between BtH_CSR_WakeUpBT and its first attempt, while the host has not yet sent anything.
// on_wake_up uses it to notice that the controller was quicker.
uint8_t BtHCsrH4dsWakeTimerPending;
uint8_t BtHCsrH4dsRecovering;
uint8_t BtHCsrH4dsConfigured;
}

namespace
{

constexpr uint8_t kHeader[CSR_H4DS_HEADER_BYTES] = {0x0A, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0x50};
constexpr uint64_t kDefaultPeriodMs = 100;
constexpr uint64_t kFirstAttemptMs = 10;
constexpr uint32_t kSyncAcked = 3;
constexpr uint32_t kConfigured = 5;
constexpr uint32_t kLastSync = 2;
constexpr uint32_t kLastConf = 4;

struct H4dsMessage {
    uint8_t body[4];
    const char *tx; // null: not logged
    const char *rx;
};

// Indexed by the CSR_H4DS_ message codes, so the order must match that enum. The bodies must also
// differ from one another, because reception finds the code by comparing them.
const H4dsMessage kMessages[] = {
    {{'y', 'm', 's', 0}, "CSR : [H4DS Tx] > You may sleep", "CSR : [H4DS Rx] < You may sleep"},
    {{'w', 'u', 0, 0}, "CSR : [H4DS Tx] > Wake up", "CSR : [H4DS Rx] < Wake up"},
    {{'t', 'i', 'c', 'k'}, nullptr, nullptr},
    {{0, 0, 0, 0}, nullptr, "CSR : [H4DS Rx] < Wake up preamble 2"},
    {{'i', 'a', 0, 0}, "CSR : [H4DS Tx] > I'm awake", "CSR : [H4DS Rx] < I'm awake"},
    {{'s', 'y', 'n', 'c'}, "CSR : [H4DS Tx] > Sync", "CSR : [H4DS Rx] < Sync"},
    {{'S', 'a', 'c', 'k'}, "CSR : [H4DS Tx] > Sync ack", "CSR : [H4DS Rx] < Sync ack"},
    {{'c', 'o', 'n', 'f'}, "CSR : [H4DS Tx] > Conf", "CSR : [H4DS Rx] < Conf"},
    {{'C', 'a', 'c', 'k'}, "CSR : [H4DS Tx] > Conf ack", "CSR : [H4DS Rx] < Conf ack"},
};
constexpr uint32_t kMessageCount = sizeof kMessages / sizeof kMessages[0];

// State lines end with awake, peer-awake, sleep-requested and wake-engaged.
#define H4DS_STATE(text)                                                                           \
    OZL_LOG(BT_CSR, SUP_LOG_INFO, "CSR : [H4DS   ]   " text " (%d %d %d %d)",                      \
            static_cast<int>(BtHCsrH4dsAwake), static_cast<int>(BtHCsrH4dsPeerAwake),              \
            BtHCsrH4dsSleepRequested, BtHCsrH4dsWakeEngaged)

void send(uint32_t code)
{
    BtH_CSR_Tx_H4DS(&BtHHost, code);
}

void cancel_wake_up_timer()
{
    sup_clear_timers_by_callback(BtHCsrWakeUpTimer, 0);
}

void attempt_now()
{
    BtHCsrWakeUpTimer(0, 0);
}

// Engaged is set before the first attempt, and a wake-up already under way is left to its own
// timer.
void start_host_wake_up()
{
    if (BtHCsrH4dsWakeEngaged)
        return;
    BtHCsrH4dsWakeEngaged = 1;
    attempt_now();
}

// No SCO or eSCO link in the link table.
bool no_audio_link()
{
    for (const BtHConnRec &c : BtHConn)
        if (c.ConnHnd != BTH_CONN_FREE &&
            (c.linkType == BTH_LINK_SCO || c.linkType == BTH_LINK_ESCO))
            return false;
    return true;
}

// The context is saved before the applications are told, so one that acts on the notice at once
// finds it in place.
void going_to_sleep()
{
    BtHCsrSaveLpmContext();
    Azurn_NotifyApps(MAZURN_LPM_READY_TO_SLEEP, 0);
}

void on_you_may_sleep()
{
    if (BtHCsrH4dsSleepRequested && BtHCsrH4dsAwake) {
        H4DS_STATE("Host has initiated a low power mode");
        BtHCsrH4dsAwake = BtHCsrH4dsPeerAwake = 0;
        BtHCsrH4dsWakeEngaged = 0;
        going_to_sleep();
    } else if (BtHCsrH4dsAwake) {
        // Sleep is granted only with no audio link and a hook that agrees; a missing hook counts
        // as a refusal.
        if (no_audio_link() && BtH_LPM.sleepAllowedHook != nullptr &&
            BtH_LPM.sleepAllowedHook() != 0) {
            H4DS_STATE("Low power mode granted");
            BtH_LPM.lowPowerActive = 1;
            send(CSR_H4DS_YOU_MAY_SLEEP);
            BtHCsrH4dsAwake = 0;
            BtHCsrH4dsWakeEngaged = 0;
            going_to_sleep();
        } else {
            H4DS_STATE("Low power mode not granted => host initiates a wake up");
            // There is no refusal message: the host starts a wake-up instead. Awake must be
            // cleared first, or the attempt would return without sending.
            BtHCsrH4dsAwake = BtHCsrH4dsPeerAwake = 0;
            start_host_wake_up();
        }
    } else {
        H4DS_STATE("Unexpected state => host initiates the wake up");
        BtHCsrH4dsAwake = BtHCsrH4dsPeerAwake = 0;
        start_host_wake_up();
    }
}

void on_wake_up()
{
    if (!BtHCsrH4dsWakeEngaged && !BtHCsrH4dsAwake) {
        H4DS_STATE("Controller initiates the wake up");
        attempt_now();
    } else if (BtHCsrH4dsAwake) {
        H4DS_STATE("Unexpected state => host initiates the wake up");
        BtHCsrH4dsAwake = BtHCsrH4dsPeerAwake = 0;
        if (!BtHCsrH4dsWakeEngaged)
            attempt_now();
    } else if (BtHCsrH4dsWakeTimerPending) {
        BtHCsrH4dsWakeTimerPending = 0;
        BtHCsrH4dsWakeEngaged = 0;
        cancel_wake_up_timer();
        OZL_LOG(rt_post, SUP_LOG_INFO,
                "[H4DS   ]   Controller initiates the wake up before us (%d %d %d %d)",
                static_cast<int>(BtHCsrH4dsAwake), static_cast<int>(BtHCsrH4dsPeerAwake),
                BtHCsrH4dsSleepRequested, BtHCsrH4dsWakeEngaged);
        attempt_now();
    } else {
        H4DS_STATE("Host has initiated the wake up");
        cancel_wake_up_timer();
        send(CSR_H4DS_IM_AWAKE);
        BtHCsrH4dsPeerAwake = 1;
    }
}

void awake_now()
{
    if (BtHCsrH4dsRecovering && BtHCsrH4dsPeerAwake) {
        BtHCsrH4dsRecovering = 0;
        BtK_ModuleBootResult(0);
    }
    // Cleared before the queue is run, so the link no longer counts as low power when held
    // commands go out.
    BtH_LPM.lowPowerActive = 0;
    BtH_Tx_Cmd_SendCmdFromQueue(&BtHHost);
    BtH_LinkEvents()->senderEvent(0);
    Azurn_NotifyApps(MAZURN_LPM_UART_BT_READY, 0);
}

void on_im_awake()
{
    if (!BtHCsrH4dsAwake && BtHCsrH4dsWakeEngaged) {
        H4DS_STATE("Host has initiated the wake up");
        // The periodic timer may still be running here. Its next call finds BtHCsrH4dsAwake set,
        // cancels itself and sends nothing.
        BtHCsrH4dsWakeEngaged = 0;
        BtHCsrH4dsAwake = 1;
        awake_now();
    } else if (!BtHCsrH4dsAwake) {
        H4DS_STATE("Controller has initiated the wake up");
        cancel_wake_up_timer();
        send(CSR_H4DS_IM_AWAKE);
        BtHCsrH4dsWakeEngaged = 0;
        BtHCsrH4dsPeerAwake = 1;
        BtHCsrH4dsAwake = 1;
        awake_now();
    } else if (BtHCsrH4dsPeerAwake) {
        H4DS_STATE("Unexpected state => bypass");
    } else {
        H4DS_STATE("Unexpected state => host initiates a wake up");
        BtHCsrH4dsAwake = BtHCsrH4dsPeerAwake = 0;
        start_host_wake_up();
    }
}

void on_sync()
{
    BtHCsrH4dsLastLinkMsg = kLastSync;
    // A sync repeated after the acknowledgement finds the state at 3 or more and gets no second
    // answer.
    if (BtHCsrH4dsPeerAwake && BtHCsrH4dsSyncState <= 1) {
        send(CSR_H4DS_SYNC_ACK);
        BtHCsrH4dsSyncState = kSyncAcked;
    }
}

void on_conf()
{
    BtHCsrH4dsLastLinkMsg = kLastConf;
    if (!BtHCsrH4dsPeerAwake || BtHCsrH4dsSyncState != kSyncAcked)
        return;
    send(CSR_H4DS_CONF_ACK);
    BtHCsrH4dsSyncState = BtHCsrH4dsLastLinkMsg = kConfigured;
    // Start-up is moved on once only, even if the link is configured again later.
    if (!BtHCsrH4dsConfigured) {
        BtHCsrH4dsConfigured = 1;
        BtH_Init(BTH_INITEVT_STEP, 0, 0, nullptr);
    }
}

} // namespace

extern "C" {

// Builds the 7-byte header and 4-byte body, then puts the indicator in front: 12 bytes in all. An
// unknown code is logged and goes out as indicator and header alone, 8 bytes.
uint32_t BtH_CSR_Tx_H4DS(BtHHostCtx *ctrl, uint32_t code)
{
    BLM_BUF *buf = BtK_Buf_AllocEx(CSR_H4DS_MESSAGE_BYTES, 1);
    OZL_ASSERT_TEXT(buf != nullptr, "Can't allocate H4DS tx buffer");
    uint8_t *p = buf->b_datap;
    std::memcpy(p, kHeader, sizeof kHeader);
    buf->b_datalen = CSR_H4DS_HEADER_BYTES;
    if (code < kMessageCount) {
        std::memcpy(p + CSR_H4DS_HEADER_BYTES, kMessages[code].body, 4);
        buf->b_datalen = CSR_H4DS_MESSAGE_BYTES;
        if (kMessages[code].tx != nullptr)
            OZL_LOG(BT_CSR, SUP_LOG_INFO, "%s", kMessages[code].tx);
    } else {
        AZURN_LOG_AT(BT_CSR, SUP_LOG_WARN, "CSR : [H4DS Tx] > Unknown message");
    }
    // The indicator goes into the byte before the data, so the buffer needs that byte of room in
    // front.
    buf->b_datap -= 1;
    buf->b_datap[0] = CSR_H4DS_INDICATOR;
    buf->b_datalen += 1;
    sup_mutex_lock(&ctrl->BtHHC.hciMutex);
    uart_bt_send_message(ctrl->BtHHC.transportId, buf);
    sup_mutex_unlock(&ctrl->BtHHC.hciMutex);
    return 1;
}

void BtH_CSR_Rx_H4DS(BtHHostCtx *, BLM_BUF *buf)
{
    uint8_t m[CSR_H4DS_MESSAGE_BYTES] = {};
    // Bytes past the eleventh are ignored. The copy lets the buffer be released before a handler
    // allocates one for its reply.
    const uint32_t n = buf->b_datalen < sizeof m ? buf->b_datalen : sizeof m;
    std::memcpy(m, buf->b_datap, n);
    BtK_Buf_FreeEx(buf);
    uint32_t code = kMessageCount;
    // The full length is required because m is padded with zeros: a bare 7-byte header would
    // otherwise match the all-zero body of preamble 2.
    if (n == sizeof m && std::memcmp(m, kHeader, sizeof kHeader) == 0)
        for (uint32_t c = 0; c < kMessageCount; ++c)
            if (std::memcmp(m + CSR_H4DS_HEADER_BYTES, kMessages[c].body, 4) == 0)
                code = c;
    if (code == kMessageCount) {
        OZL_LOG(BT_CSR, SUP_LOG_INFO,
                "CSR : [H4DS Rx] Unknown message : 0x%02X 0x%02X 0x%02X 0x%02X 0x%02X 0x%02X "
                "0x%02X 0x%02X "
                "0x%02X 0x%02X 0x%02X",
                m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8], m[9], m[10]);
        return;
    }
    if (kMessages[code].rx != nullptr)
        OZL_LOG(BT_CSR, SUP_LOG_INFO, "%s", kMessages[code].rx);
    switch (code) {
    case CSR_H4DS_YOU_MAY_SLEEP:
        on_you_may_sleep();
        break;
    case CSR_H4DS_WAKE_UP:
        on_wake_up();
        break;
    case CSR_H4DS_IM_AWAKE:
        on_im_awake();
        break;
    case CSR_H4DS_SYNC:
        on_sync();
        break;
    case CSR_H4DS_CONF:
        on_conf();
        break;
    default: // Tick, preamble 2, the acknowledgements
        break;
    }
}

// With wakeUpTicks = 3 an attempt is three ticks, preamble 2 and the wake-up message, repeated
// after wakeUpPeriodMs, or after 100 ms if that is 0 or there is no record.
void BtHCsrWakeUpTimer(uint32_t msg, uint32_t)
{
    BtHCsrInitInfo *info = BtHCsrRecord();
    const uint16_t ticks = info != nullptr ? info->wakeUpTicks : 0;
    const uint64_t period =
        info != nullptr && info->wakeUpPeriodMs != 0 ? info->wakeUpPeriodMs : kDefaultPeriodMs;
    // Each run cancels the timer and arms it again below, so direct calls do not leave two running
    // and the short first delay gives way to the normal period.
    cancel_wake_up_timer();
    BtHCsrH4dsWakeTimerPending = 0;
    if (BtHCsrH4dsAwake) {
        if (msg == SUP_MSG_TIMER_PERIODIC || msg == SUP_MSG_TIMER_ONESHOT)
            H4DS_STATE("Wake up timer occurs when controller is awaken");
        return;
    }
    for (uint16_t i = 0; i < ticks; ++i)
        send(CSR_H4DS_TICK);
    send(CSR_H4DS_WAKE_UP_PREAMBLE2);
    send(CSR_H4DS_WAKE_UP);
    if (sup_set_timer(BtHCsrWakeUpTimer, period, 0, nullptr, SUP_TIMER_PERIODIC) != 0)
        OZL_LOG(BT_TIMER, SUP_LOG_CRIT, "setTimer failed %s:%d (%s)", __FILE_NAME__, __LINE__,
                __FILE__);
}

// The application's hook runs on every call, even when the link is awake or already waking. The
// first attempt comes 10 ms later rather than at once.
void BtH_CSR_WakeUpBT(void)
{
    if (BtH_LPM.wakeUpHook != nullptr)
        BtH_LPM.wakeUpHook();
    if (BtHCsrH4dsAwake) {
        H4DS_STATE("Upper layer engage the wake up but we are already awaken");
    } else if (BtHCsrH4dsWakeEngaged) {
        H4DS_STATE("Upper layer engage the wake up but it has already be engaged");
    } else {
        H4DS_STATE("Upper layer engage the wake up");
        BtHCsrH4dsWakeEngaged = 1;
        // Set before the timer is armed, since the callback clears it; set afterwards it could
        // stay up after the first attempt.
        BtHCsrH4dsWakeTimerPending = 1;
        cancel_wake_up_timer();
        if (sup_set_timer(BtHCsrWakeUpTimer, kFirstAttemptMs, 0, nullptr, SUP_TIMER_PERIODIC) != 0)
            OZL_LOG(BT_TIMER, SUP_LOG_CRIT, "setTimer failed %s:%d (%s)", __FILE_NAME__, __LINE__,
                    __FILE__);
    }
}

// The first request clears BtHCsrH4dsAwake, so a repeated one is only logged and sends no second
// message.
void BtH_CSR_GoToSleepBT(void)
{
    if (BtHCsrH4dsAwake) {
        H4DS_STATE("Upper layer engage the low power mode");
        BtHCsrH4dsSleepRequested = 1;
        BtH_LPM.lowPowerActive = 1;
        send(CSR_H4DS_YOU_MAY_SLEEP);
        BtHCsrH4dsAwake = 0;
    } else {
        H4DS_STATE("Upper layer engage the low power mode but we are already sleeping");
    }
}

// With another manufacturer's controller neither the hooks nor the enabled flag are touched.
void BtH_CSR_InitLPMMngt(int32_t (*sleepAllowedHook)(void), void (*wakeUpHook)(void))
{
    if (!AZURN_CHECK(BtH_GetManufacturer() == BTH_MANUFACTURER_CSR,
                     "BtH_GetManufacturer() == BTH_MANUFACTURER_CSR"))
        return;
    BtH_LPM.enabled = 1;
    BtH_LPM.sleepAllowedHook = sleepAllowedHook;
    BtH_LPM.wakeUpHook = wakeUpHook;
}

uint32_t BtH_CSR_IsPollutingUART(void)
{
    if (BtHCsrInitStep == CSR_STEP_RESTARTED || BtHCsrInitStep == CSR_STEP_RESTARTED + 1 ||
        BtH_LPM.lowPowerActive)
        return 1;
    // During a host wake-up the line counts as noisy until the peer is awake: engaged 1 and peer 0
    // give 1, engaged 1 and peer 1 give 0.
    return BtHCsrH4dsPeerAwake ? 0 : BtHCsrH4dsWakeEngaged;
}

} // extern "C"
