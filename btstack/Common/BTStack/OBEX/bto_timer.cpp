// The one timer of a connection slot: its timeouts, arming and cancelling, its expiry, and
// the pop-up warning armed beside it.
#include "bto_timer.h"

#include "azurn_iop.h"
#include "azurn_log.h"
#include "bto_conn.h"
#include "bto_core.h"
#include "bto_debug.h"
#include "ozl/sup_time.h"
#include "ozl/sup_timer.h"

namespace
{

// Only the table entry changes here; a timer already armed keeps its delay. The index is not
// checked, so callers must pass one of the BTO_TIMEOUT_ constants, as the setters below do.
void set_timeout(uint16_t slot, uint32_t which, uint32_t ms)
{
    // A bad slot is dropped without a log line, unlike the entries below that go through
    // bto_slot_ok.
    if (slot < BTO_MAX_CONN)
        BtOConn[slot].timeouts[which] = ms;
}

} // namespace

extern "C" {

void BtO_TIMER_SetSdpTimeoutValue(uint16_t slot, uint32_t ms)
{
    set_timeout(slot, BTO_TIMEOUT_SDP, ms);
}

void BtO_TIMER_SetConnectLowerLayerTimeoutValue(uint16_t slot, uint32_t ms)
{
    set_timeout(slot, BTO_TIMEOUT_CONNECT_LL, ms);
}

void BtO_TIMER_SetConnectTimeoutValue(uint16_t slot, uint32_t ms)
{
    set_timeout(slot, BTO_TIMEOUT_CONNECT, ms);
}

void BtO_TIMER_SetDisconnectTimeoutValue(uint16_t slot, uint32_t ms)
{
    set_timeout(slot, BTO_TIMEOUT_DISCONNECT, ms);
}

void BtO_TIMER_SetGetTimeoutValue(uint16_t slot, uint32_t ms)
{
    set_timeout(slot, BTO_TIMEOUT_GET, ms);
}

void BtO_TIMER_SetPutTimeoutValue(uint16_t slot, uint32_t ms)
{
    set_timeout(slot, BTO_TIMEOUT_PUT, ms);
}

void BtO_TIMER_SetSetpathTimeoutValue(uint16_t slot, uint32_t ms)
{
    set_timeout(slot, BTO_TIMEOUT_SETPATH, ms);
}

void BtO_TIMER_SetActionTimeoutValue(uint16_t slot, uint32_t ms)
{
    set_timeout(slot, BTO_TIMEOUT_ACTION, ms);
}

void BtO_TIMER_SetAbortTimeoutValue(uint16_t slot, uint32_t ms)
{
    set_timeout(slot, BTO_TIMEOUT_ABORT, ms);
}

void BtO_TIMER_SaveConnectionAttemptTime(uint16_t slot)
{
    // This time is what BtO_TIMER_IsConnectionAttemptRefused measures from, so it has to be saved
    // before that question is asked.
    if (bto_slot_ok(slot, __func__))
        BtOConn[slot].attemptTime = static_cast<uint64_t>(sup_time_current());
}

uint32_t BtO_TIMER_IsConnectionAttemptRefused(uint16_t slot)
{
    if (!bto_slot_ok(slot, __func__))
        return 0;
    const uint64_t now = static_cast<uint64_t>(sup_time_current());
    // The comparison is strict: 1500 ms after the saved time still gives 0, 1501 ms gives 1. A bad
    // slot has already answered 0, the same as an attempt within the window.
    return now - BtOConn[slot].attemptTime > BTO_REFUSAL_WINDOW_MS ? 1 : 0;
}

void BtO_TIMER_SetPopUpWarningTimer(uint16_t slot)
{
    if (!bto_slot_ok(slot, __func__))
        return;
    BTO_CONN &c = BtOConn[slot];
    // The former warning is cancelled before its handle is overwritten; otherwise it would still
    // fire and the slot could no longer cancel it.
    Azurn_Iop_CancelWarningTimed(c.popUpTimer);
    c.popUpTimer =
        Azurn_Iop_SendWarningTimed(BTO_POPUP_WARNING_CODE, static_cast<uint8_t>(c.service), c.user,
                                   BTO_POPUP_WARNING_DELAY_MS);
}

void BtO_TIMER_SetDefaultTimeoutValues(uint16_t slot)
{
    if (!bto_slot_ok(slot, __func__))
        return;
    uint32_t *t = BtOConn[slot].timeouts;
    t[BTO_TIMEOUT_SDP] = BTO_TIMEOUT_SDP_DEFAULT_MS;
    t[BTO_TIMEOUT_CONNECT_LL] = BTO_TIMEOUT_CONNECT_LL_DEFAULT_MS;
    t[BTO_TIMEOUT_CONNECT] = BTO_TIMEOUT_CONNECT_DEFAULT_MS;
    // The loop relies on the order of the indexes: from BTO_TIMEOUT_DISCONNECT up to BTO_TIMEOUTS
    // they share the 20000 ms request default. An index that needs a default of its own must be
    // set after the loop or placed before BTO_TIMEOUT_DISCONNECT.
    for (uint32_t k = BTO_TIMEOUT_DISCONNECT; k < BTO_TIMEOUTS; k++)
        t[k] = BTO_TIMEOUT_REQUEST_DEFAULT_MS;
}

void BtO_TIMER_Timeout_CB(uint32_t, uint32_t slot)
{
    // The timer hands back 32 bits while the check takes 16. A plain cast would turn 0x10000 into
    // slot 0, so larger values are clamped to 0xFFFF, which fails the check.
    if (!bto_slot_ok(static_cast<uint16_t>(slot > 0xFFFF ? 0xFFFF : slot), __func__))
        return;
    // The states are logged before the error is sent, because handling the error can change them.
    const BTO_CONN &c = BtOConn[slot];
    if (c.role == BTO_ROLE_SERVER)
        OZL_LOG(BT_OBEX, SUP_LOG_ERR, "[%02d]: Timeout Callback SERVER in state [%s]", slot,
                BtO_DEBUG_GetServerStateString(c.serverState));
    else if (c.role == BTO_ROLE_CLIENT)
        OZL_LOG(BT_OBEX, SUP_LOG_ERR, "[%02d]: Timeout Callback CLIENT in state [%s:%s]", slot,
                BtO_DEBUG_GetClientMainStateString(c.clientMainState),
                BtO_DEBUG_GetClientSubStateString(c.clientSubState));
    else
        OZL_LOG(BT_OBEX, SUP_LOG_ERR,
                "[%02d]: Timeout Callback UNKNOWNROLE in state [Cl:0x%d Sv:0x%d]", slot,
                c.clientMainState, c.serverState);
    // The cancel comes before the error: done afterwards, it would also remove a timer armed while
    // the error is handled.
    bto_timer_cancel(static_cast<uint16_t>(slot));
    BtO_CORE_SendError(static_cast<uint16_t>(slot), BTO_ERR_TIMEOUT);
}

void BtO_TIMER_ClearPopUpWarningTimer(uint16_t slot)
{
    if (!bto_slot_ok(slot, __func__))
        return;
    // The handle is reset after the cancel so that a later set or clear does not cancel with a
    // stale one.
    Azurn_Iop_CancelWarningTimed(BtOConn[slot].popUpTimer);
    BtOConn[slot].popUpTimer = BTO_NO_TIMER;
}

} // extern "C"

void bto_timer_cancel(uint16_t slot)
{
    // The timer is found by its callback and slot, so the slot keeps no handle for it, unlike the
    // pop-up warning.
    sup_clear_timers_by_callback(BtO_TIMER_Timeout_CB, slot);
}

void bto_timer_arm(uint16_t slot, uint32_t delayMs)
{
    // Cancelling first keeps the slot at one timer, so arming again restarts the wait with the new
    // delay. When setting the timer fails, the slot is left without one and only the log tells.
    bto_timer_cancel(slot);
    if (sup_set_timer(BtO_TIMER_Timeout_CB, delayMs, slot, nullptr, 0) != 0)
        OZL_LOG(BT_TIMER, SUP_LOG_CRIT, "setTimer failed %s:%d (%s)", __FILE_NAME__, __LINE__,
                __func__);
}
