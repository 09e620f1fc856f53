/*
 * Clears the old timer before setting the new one, so a failed set leaves none pending.
 */
#include "blt_pum_timers.h"

#include "azurn_log.h"

extern "C" void BLT_PUM_ArmTimer(sup_timer_callback callback, uint64_t delayMs, uint32_t key)
{
    sup_clear_timers_by_callback(callback, key);
    if (sup_set_timer(callback, delayMs, key, nullptr, 0) != 0)
        OZL_LOG(BT_TIMER, SUP_LOG_CRIT, "setTimer failed %s:%d (%s)", __FILE_NAME__, __LINE__,
                __func__);
}
