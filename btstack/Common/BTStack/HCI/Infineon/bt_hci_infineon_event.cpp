// The Infineon vendor events: the start-up announcements, the completions the start-up waits
// for, and the hook every start-up runs before a driver is chosen.
#include "azurn_log.h"
#include "azurn_msgs.h"
#include "bt_hci_evt_log.h"
#include "bt_hci_host.h"
#include "bt_hci_infineon.h"
#include "bt_hci_init.h"
#include "bt_hci_interface.h"
#include "bt_hci_vendors.h"

namespace
{

// Turns vendor events into moves of the start-up. BtHInfineonSpecificEvent finds the code in a
// table, checks the length and calls the handler, which may cancel the start-up timer and drive
// BtH_Init; a code without an entry is just logged. Before a driver is chosen, events enter
// through BtHSpecificEventOnStartUp, which first notes an announcement in the init record and then
// takes the same path. The module's start-up event number decides whether an announcement is acted
// on or ignored.
void log_event(uint8_t code, uint32_t length, const uint8_t *data)
{
    BtH_Log_Evt(0xFF, 0, 2, static_cast<uint32_t>(code),
                length > 0 ? static_cast<uint32_t>(data[0]) : 0u);
}

// The announcement carries no byte after its code (FF 01 00): nothing of it is read.
void startup(uint8_t code, uint32_t length, const uint8_t *data)
{
    log_event(code, length, data);
    if (BtHHost.mainState != BTH_MAINST_INIT) {
        BtH_Notify(MKNLEVT_ERROR, nullptr, BtHHost.BtHHC.transportId);
        return;
    }
    // Values other than 0 and 7 mean the start-up is past the point where the announcement counts,
    // so it is ignored. In the other two cases the start-up is driven on at once with a timer
    // event, without waiting for an expiry.
    switch (BtH_GetModuleStartUpEvent()) {
    case 0:
        BtH_CancelStartUpTimer();
        BtH_Init(BTH_INITEVT_TIMER, 0, 0, nullptr);
        return;
    case 7:
        BtH_SetModuleStartUpEvent(4);
        BtH_Init(BTH_INITEVT_TIMER, 0, 0, nullptr);
        return;
    default:
        return;
    }
}

void default_bd_data(uint8_t code, uint32_t length, const uint8_t *data)
{
    log_event(code, length, data);
    // Read before it is overwritten with 5 below, since the last test needs the old value.
    const uint32_t was = BtH_GetModuleStartUpEvent();
    if (was != 7 && was != 0)
        return;
    BtH_SetModuleStartUpEvent(5);
    BtH_Init(BTH_INITEVT_TIMER, 0, data[0], nullptr);
    // From 0 a step event follows the timer event, so the start-up takes two moves; from 7 it
    // takes one.
    if (was == 0)
        BtH_Init(BTH_INITEVT_STEP, 0, data[0], nullptr);
}

// Its table entries keep codes 0x0C and 0x0D out of the log that unknown codes get.
void nothing(uint8_t, uint32_t, const uint8_t *) {}

void lm_error(uint8_t, uint32_t, const uint8_t *)
{
    OZL_LOG(rt_post, SUP_LOG_INFO, "** LM ERROR **");
}

// A completion the start-up waits for: its first byte is the status, which ends the start-up
// when it is not 0. The wait's guard goes.
void completion(uint8_t code, uint32_t length, const uint8_t *data)
{
    log_event(code, length, data);
    // Cancelled before the step runs, so that a timer armed by that step survives.
    BtH_CancelStartUpTimer();
    BtH_Init(BTH_INITEVT_STEP, 0, data[0], nullptr);
}

struct Handler {
    uint8_t code;
    // Bytes needed after the event code. The handlers that read data[0] have 1 here and do not
    // test the length themselves.
    uint32_t minimum;
    void (*handle)(uint8_t code, uint32_t length, const uint8_t *data);
};

constexpr Handler kHandlers[] = {
    {BTH_INFINEON_EVT_STARTUP, 0, startup},
    {BTH_INFINEON_EVT_DEFAULT_BD_DATA, 1, default_bd_data},
    {0x0C, 0, nothing},
    {0x0D, 0, nothing},
    {BTH_INFINEON_EVT_LM_ERROR, 0, lm_error},
    {BTH_INFINEON_EVT_BAUDRATE_COMPLETE, 1, completion},
    {BTH_INFINEON_EVT_WRITE_BD_DATA_COMPLETE, 1, completion},
};

} // namespace

extern "C" {

// Null data counts as zero bytes, so handlers that need a byte are skipped with a warning and the
// others still run.
void BtHInfineonSpecificEvent(uint8_t code, uint32_t length, const uint8_t *data)
{
    if (data == nullptr)
        length = 0;
    for (const Handler &h : kHandlers) {
        if (h.code != code)
            continue;
        if (length < h.minimum) {
            OZL_LOG(rt_post, SUP_LOG_WARN, "Infineon event %u: %u bytes, too short",
                    static_cast<unsigned>(code), static_cast<unsigned>(length));
            return;
        }
        h.handle(code, length, data);
        return;
    }
    log_event(code, length, data);
}

void BtHSpecificEventOnStartUp(uint8_t code, uint32_t length, const uint8_t *data)
{
    BtHInfineonInitInfo *info = BtHInfineonRecord();
    if ((code != BTH_INFINEON_EVT_STARTUP && code != BTH_INFINEON_EVT_DEFAULT_BD_DATA) ||
        info == nullptr) {
        log_event(code, data != nullptr ? length : 0, data);
        return;
    }
    // Set before the event is passed on, because the start-up it sets going reads these flags
    // later to choose the BD data and the patch.
    info->flags |= code == BTH_INFINEON_EVT_STARTUP ? BTH_INITFLAG_INFINEON_STARTUP_EVENT
                                                    : BTH_INITFLAG_INFINEON_DEFAULT_BDDATA;
    BtHInfineonSpecificEvent(code, length, data);
}
}
