/*
 * Packs a code, a sub-code and a 16-bit parameter into one word and notifies it to the
 * applications, at once or when a timer expires. Both paths end in Azurn_Iop_SendWarningEx. The
 * timer carries the packed word as its own parameter, so nothing is stored here between arming and
 * expiry.
 */
#include "azurn_iop.h"

#include "azurn_app_notify.h"
#include "azurn_assert.h"
#include "azurn_msgs.h"

#include "ozl/sup_timer.h"

extern "C" {

uint32_t Azurn_Iop_MakeIopParam(uint8_t code, uint8_t subcode, uint32_t param)
{
    // Code 0x12, sub-code 0x03 and parameter 0x1ABCD give 0xABCD0312: the parameter's upper half
    // is dropped.
    return code | (static_cast<uint32_t>(subcode) << 8) | ((param & 0xFFFFu) << 16);
}

uint32_t Azurn_Iop_GetIopParam(uint32_t warning)
{
    return warning;
}

void Azurn_Iop_SendWarningEx(uint32_t warning)
{
    Azurn_NotifyApps(MIOP_WARNING, warning);
}

void Azurn_Iop_SendWarning(uint8_t code, uint8_t subcode, uint32_t param)
{
    Azurn_Iop_SendWarningEx(Azurn_Iop_MakeIopParam(code, subcode, param));
}

void Azurn_Iop_SendWarningTimed_Cb(uint32_t, uint32_t warning)
{
    Azurn_Iop_SendWarningEx(warning);
}

uint32_t Azurn_Iop_SendWarningTimed(uint8_t code, uint8_t subcode, uint32_t param,
                                    uint64_t delay_ms)
{
    const uint32_t warning = Azurn_Iop_MakeIopParam(code, subcode, param);
    int32_t id = -1;
    // Concurrent: the callback runs on the plain timer thread, outside the stack's lock.
    const int ret = sup_set_timer(Azurn_Iop_SendWarningTimed_Cb, delay_ms, warning, &id,
                                  SUP_TIMER_PLAIN_THREAD);
    if (!AZURN_CHECK(ret == 0, "ENOERR==sup_set_timer(Azurn_Iop_SendWarningTimed_Cb, timeout, "
                               "iopParam.param, &retval, SUP_TIMER_SINGLE | "
                               "SUP_TIMER_CONCURRENT)"))
        return AZURN_IOP_NO_TIMER;
    return static_cast<uint32_t>(id);
}

void Azurn_Iop_CancelWarningTimed(uint32_t timer_id)
{
    // Both values are filtered, so the result of a failed Azurn_Iop_SendWarningTimed can be passed
    // in unchecked.
    if (timer_id == AZURN_IOP_NO_TIMER || timer_id == AZURN_IOP_NO_TIMER_ALT)
        return;
    sup_clear_timer(static_cast<int32_t>(timer_id));
}
}
