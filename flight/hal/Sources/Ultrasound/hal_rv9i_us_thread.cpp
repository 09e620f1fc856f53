/*
 * Runs the ultrasound cycle on its own thread. After a first launch, a wake-up on the record flag
 * applies the waiting command, checks the ADC, processes the recording and launches the next one,
 * until a stop is requested.
 */
#include "hal_log.h"
#include "Sources/Ultrasound/hal_rv9i_us.h"
#include "ozl/sup_time.h"

namespace
{

constexpr uint64_t retry_ms = 5;

bool stop_requested(HAL_ultrasound_ctx *us)
{
    return __atomic_load_n(&us->stop_request, __ATOMIC_ACQUIRE) == 1;
}

} // namespace

extern "C" {

void HAL_thread_ultrasound(void *arg)
{
    auto *us = static_cast<HAL_ultrasound_ctx *>(arg);
    const char *who = "HAL_thread_ultrasound";
    OZL_LOG(libHAL, 7, "%s: starting thread ultrasound", who);
    HAL_ultrasound_launch_acquisition(us);
    sup_flag_clear(&us->flag, HAL_US_FLAG_RECORD);
    /* A stop asked while starting up had its wake-up cleared just above. */
    while (!stop_requested(us)) {
        sup_flag_wait(&us->flag, HAL_US_FLAG_RECORD, SUP_FLAG_ANY);
        int ret = HAL_ultrasound_set_command(us);
        if (ret != 0)
            OZL_LOG(libHAL, 7, "HAL_thread_ultrasound: error HAL_ultrasound_set_command: %d", ret);
        // Tested again after the wait, so that a stop ends the thread without touching the ADC.
        if (stop_requested(us))
            return;
        switch (us->ops.check_adc(us)) {
        case -3:
            OZL_LOG(libHAL, 3, "HAL_thread_ultrasound: ADC late");
            sup_thread_delay(retry_ms);
            // Skips the launch and the flag clear below, so the pending recording is not replaced
            // before it is checked again.
            continue;
        case -1:
            OZL_LOG(libHAL, 3, "HAL_thread_ultrasound: Error ADC poll error");
            sup_thread_delay(retry_ms);
            continue;
        case 0:
            ret = HAL_ultrasound_process(us);
            if (ret != 0)
                OZL_LOG(libHAL, 3, "%s: error HAL_ultrasound_process : %d", who, ret);
            break;
        // The recording was given up, so a new one is launched below.
        case 1:
            OZL_LOG(libHAL, 3, "HAL_thread_ultrasound: Error no data");
            break;
        default:
            OZL_LOG(libHAL, 3, "%s: ERROR,  unknown check_us error", who);
            break;
        }
        ret = HAL_ultrasound_launch_acquisition(us);
        if (ret != 0)
            OZL_LOG(libHAL, 3, "%s: error HAL_ultrasound_launch_acquisition : %d", who, ret);
        // Also drops a flag raised during the cycle; the loop condition, tested afterwards, still
        // catches a stop.
        ret = sup_flag_clear(&us->flag, HAL_US_FLAG_RECORD);
        if (ret != 0)
            OZL_LOG(libHAL, 3, "%s: error sup_flag_clear : %d", who, ret);
    }
}

} // extern "C"
