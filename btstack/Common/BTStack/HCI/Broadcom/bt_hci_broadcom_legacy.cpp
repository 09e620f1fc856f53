// The legacy byte-level download of BCM2035 parts, driven by the controller's bytes on the
// UART's receive thread: "41", the mini-driver's lines each acknowledged by '.', the patch
// text's lines each acknowledged by three bytes ending in '1', then 'Z'.
#include "azurn_log.h"
#include "azurn_uart_ids.h"
#include "bt_hci_broadcom.h"
#include "bt_hci_init.h"
#include "uart_bt.h"

#include "ozl/sup_timer.h"
#include "ozl/uart.h"

namespace
{

// Sends two texts to the controller line by line, each line released by the answer to the one
// before. BtHBroadcomStartLegacyDL installs BtHBroadcomHandleLegacyDLEvent as the UART hook, and
// that handler picks the reaction to each byte from BtHBroadcomLegacyDLState. Both texts share
// BtHBroadcomLegacyDLIndex, which is set to 0 when each begins. The stalled timer, armed again
// with each line, ends a silent download; finish arms ended, which gives the UART back and resumes
// the start-up.
enum : uint32_t {
    kStopped = BTH_BROADCOM_LEGACY_STOPPED,
    kWaitFour = 1,
    kWaitOne = 2,
    kMiniDriver = 3,
    kMiniDriverSent = 4,
    kPatch = 5,
    kPatchSent = 6,
};

constexpr uint64_t kEndTickMs = 300;
constexpr uint64_t kStallMs = 5000;
constexpr uint32_t kAckBytes = 3;

const char *mini_driver = BCM2035_MiniDrv;
uint32_t mini_driver_size = BCM2035_MiniDrvSize;
const uint8_t *patch_text;
uint32_t patch_size;

int uart()
{
    return static_cast<int>(UART_Bluetooth_Get_Id());
}

// A short send is only logged; if no answer follows, the stalled timer ends the start-up.
void send_line(const void *line, uint32_t length, const char *error)
{
    if (UART_Send(uart(), line, length) != static_cast<int>(length))
        OZL_LOG(rt_post, SUP_LOG_INFO, "%s", error);
}

void stalled(uint32_t, uint32_t)
{
    AZURN_LOG_AT(rt_post, SUP_LOG_ERR, "Legacy DL: no progress, start-up abandoned");
    BtH_InitError();
}

// Each line sent gives the controller the stall time again to answer it.
void progress()
{
    sup_clear_timers_by_callback(stalled, 0);
    BTH_ARM_TIMER(stalled, kStallMs);
}

void ended(uint32_t msg, uint32_t param)
{
    // The hook goes first, so that the UART's bytes no longer come to the download when the next
    // start-up step sends a command.
    UART_Bluetooth_SetHook(nullptr);
    BtH_Init_Timer(msg, param);
    // The timer is periodic; clearing it here makes it fire once.
    sup_clear_timers_by_callback(ended, 0);
}

// The colon counts as an end so that a line without a line break stops where the next one starts.
bool line_end(char c)
{
    return c == '\n' || c == '\r' || c == ':' || c == '\0';
}

// Expects the index on a colon, sends up to the line end without it, and leaves the index on the
// next colon. For ":10AB", CR, LF, ":00" it sends 5 bytes from index 0 and moves to 7.
void send_drv_line()
{
    uint32_t &at = BtHBroadcomLegacyDLIndex;
    if (at < mini_driver_size && mini_driver[at] != ':') {
        OZL_LOG(rt_post, SUP_LOG_INFO, "ERROR send_current_drv_line %c", mini_driver[at]);
        at = mini_driver_size;
        return;
    }
    if (at < mini_driver_size) {
        uint32_t end = at + 1;
        while (end < mini_driver_size && !line_end(mini_driver[end]))
            ++end;
        progress();
        send_line(mini_driver + at, end - at, "ERROR send_current_drv_line USERIAL_Write");
        at = end;
        while (at < mini_driver_size && mini_driver[at] != ':' && mini_driver[at] != '\0') {
            if (mini_driver[at] != '\r' && mini_driver[at] != '\n')
                OZL_LOG(rt_post, SUP_LOG_INFO, "ERROR bcm2035_send_current_drv_line skip 0x%x",
                        static_cast<uint8_t>(mini_driver[at]));
            ++at;
        }
        // A NUL ends the text.
        if (at < mini_driver_size && mini_driver[at] == '\0')
            at = mini_driver_size;
    }
    // Set as soon as the last line is out, so the next '.' acknowledges that line and starts the
    // patch text.
    if (at >= mini_driver_size)
        BtHBroadcomLegacyDLState = kMiniDriverSent;
}

// The patch byte at i, 0 past the end.
unsigned patch_byte(uint32_t i)
{
    return i < patch_size ? patch_text[i] : 0;
}

// Sends one line from its '@' up to a line break, the next '@' or the 'Z'. The text must close
// with 'Z', as nothing else moves the state to kPatchSent.
void send_patch_line()
{
    uint32_t &at = BtHBroadcomLegacyDLIndex;
    if (at >= patch_size || patch_text[at] != '@') {
        OZL_LOG(rt_post, SUP_LOG_INFO, "ERROR in send_current_patch_ram_line %d, [0x%x;0x%x;0x%x]",
                static_cast<int>(at), patch_byte(at), patch_byte(at + 1), patch_byte(at + 2));
        return;
    }
    uint32_t end = at + 1;
    while (end < patch_size && patch_text[end] != '\r' && patch_text[end] != '\n' &&
           patch_text[end] != '@' && patch_text[end] != 'Z')
        ++end;
    progress();
    send_line(patch_text + at, end - at, "ERROR send_current_patch_ram_line USERIAL_Write");
    at = end;
    while (at < patch_size && patch_text[at] != '@' && patch_text[at] != 'Z') {
        OZL_LOG(rt_post, SUP_LOG_INFO, "send_current_patch_ram_line skip cr and lf");
        if (patch_text[at] != '\r' && patch_text[at] != '\n')
            OZL_LOG(rt_post, SUP_LOG_INFO, "ERROR send_current_patch_ram_line skip cr and lf 0x%x",
                    patch_text[at]);
        ++at;
    }
    // Each line has its own three-byte answer, so the count starts over.
    BtHBroadcomLegacyDLAckMatch = 0;
    if (at < patch_size && patch_text[at] == 'Z')
        BtHBroadcomLegacyDLState = kPatchSent;
}

void finish()
{
    const uint8_t end = 'Z';
    if (UART_Send(uart(), &end, 1) != 1)
        OZL_LOG(rt_post, SUP_LOG_INFO, "UART_Send error");
    // Bytes that arrive before ended removes the hook are now only logged.
    BtHBroadcomLegacyDLState = kStopped;
    sup_clear_timers_by_callback(stalled, 0);
    if (sup_set_timer(ended, kEndTickMs, 0, nullptr, SUP_TIMER_PERIODIC) != 0)
        OZL_LOG(BT_TIMER, SUP_LOG_ERR, "setTimer failed %s:%d (%s)", __FILE_NAME__, __LINE__,
                __FILE__);
}

void mini_driver_byte(uint8_t byte)
{
    if (byte == '.') {
        if (BtHBroadcomLegacyDLState == kMiniDriver) {
            send_drv_line();
            return;
        }
        // This '.' answers the last mini-driver line. The index is shared, so it returns to 0 for
        // the patch text.
        BtHBroadcomLegacyDLState = kPatch;
        BtHBroadcomLegacyDLIndex = 0;
        send_patch_line();
        return;
    }
    // Nothing is sent again after a refusal; unless a '.' still comes, the stalled timer ends the
    // start-up.
    OZL_LOG(rt_post, SUP_LOG_INFO, "%s", byte == 'x' ? "NACK!" : "Bad data!");
}

void patch_byte_received(uint8_t byte)
{
    // Only the third byte decides; the first two pass whatever they hold. After a refusal the
    // count runs past 3, so further bytes are ignored.
    if (++BtHBroadcomLegacyDLAckMatch != kAckBytes)
        return;
    if (byte == '1') {
        if (BtHBroadcomLegacyDLState == kPatch)
            send_patch_line();
        else
            finish();
        return;
    }
    OZL_LOG(rt_post, SUP_LOG_INFO, "%s", byte == '0' ? "NACK!" : "Bad data!");
}

} // namespace

extern "C" {

uint32_t BtHBroadcomLegacyDLState;
uint32_t BtHBroadcomLegacyDLIndex;
uint32_t BtHBroadcomLegacyDLAckMatch;

void BtHBroadcomSetMiniDriver(const char *text, uint32_t size)
{
    // Only the pointer is kept, so the text must stay valid until the download is over. A null
    // text counts as size 0.
    mini_driver = text;
    mini_driver_size = text != nullptr ? size : 0;
}

void BtHBroadcomStartLegacyDL(const uint8_t *text, uint32_t size)
{
    patch_text = text;
    patch_size = text != nullptr ? size : 0;
    BtHBroadcomLegacyDLIndex = 0;
    BtHBroadcomLegacyDLAckMatch = 0;
    BtHBroadcomLegacyDLState = kWaitFour;
    // Installed after the state, index and count are set, because a byte may arrive on the receive
    // thread at once.
    UART_Bluetooth_SetHook(BtHBroadcomHandleLegacyDLEvent);
    progress();
}

void BtHBroadcomStopLegacyDL(void)
{
    BtHBroadcomLegacyDLState = kStopped;
    sup_clear_timers_by_callback(stalled, 0);
    sup_clear_timers_by_callback(ended, 0);
    const UART_BT_HOOK previous = UART_Bluetooth_SetHook(nullptr);
    // Only the download's own hook is removed; one installed by somebody else is put back.
    if (previous != BtHBroadcomHandleLegacyDLEvent)
        UART_Bluetooth_SetHook(previous);
}

void BtHBroadcomHandleLegacyDLEvent(uint8_t byte)
{
    switch (BtHBroadcomLegacyDLState) {
    case kStopped:
        OZL_LOG(rt_post, SUP_LOG_INFO, "Legacy DL stopped!");
        return;
    case kWaitFour:
        // A wrong greeting byte is logged and the state still moves on.
        if (byte != '4')
            OZL_LOG(rt_post, SUP_LOG_INFO, "Bad firmware!");
        BtHBroadcomLegacyDLState = kWaitOne;
        return;
    case kWaitOne:
        if (byte != '1')
            OZL_LOG(rt_post, SUP_LOG_INFO, "Bad firmware!");
        BtHBroadcomLegacyDLState = kMiniDriver;
        BtHBroadcomLegacyDLIndex = 0;
        send_drv_line();
        return;
    case kMiniDriver:
    case kMiniDriverSent:
        mini_driver_byte(byte);
        return;
    case kPatch:
    case kPatchSent:
        patch_byte_received(byte);
        return;
    default:
        return;
    }
}
}
