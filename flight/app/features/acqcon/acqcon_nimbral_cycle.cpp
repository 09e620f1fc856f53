// One cycle of the control thread "nimbral": the sample taken from the share ring, the period
// and piloting checks, the engine step, the blackbox and telemetry, the mailbox and the send.
// Nothing here allocates.
#include <time.h>

#include "acqcon_context.h"
#include "acqcon_watchdog.h"
#include "app_log.h"
#include "blackbox.h"
#include "hal_context.h"
#include "hal_cycle.h"
#include "nimbral.h"

#define PERIOD_NOMINAL_US 5000
#define PERIOD_TOLERANCE_PERCENT 20
#define PERIOD_MIN_US (PERIOD_NOMINAL_US * (100 - PERIOD_TOLERANCE_PERCENT) / 100)
#define PERIOD_MAX_US (PERIOD_NOMINAL_US * (100 + PERIOD_TOLERANCE_PERCENT) / 100)

extern "C" {
HAL_acquisition_t HAL_acquisition;
}

namespace
{

void take_sample(ACQCON_context_t *context, int index)
{
    HAL_share_acq_t &share = context->hal->share;
    int32_t sequence = share.seq[index];
    if (sequence >= context->last_sequence + 2)
        APP_LOG(rezodadavo, SUP_LOG_ERR, "NimbralTread: read jump from buffer %d to %d\n",
                context->last_sequence, sequence);
    context->last_sequence = sequence;
    HAL_acquisition_copy(&HAL_acquisition, &context->hal->HAL_acquisition_tab[index]);
    if (HAL_share_read_release(&share, index) != 0)
        APP_LOG(rezodadavo, SUP_LOG_ERR, "NimbralThread: ERROR releasing buffer\n");
}

void check_period(ACQCON_context_t *context, int64_t time)
{
    int64_t dt = time - context->previous_sample_time;
    if (dt > PERIOD_MAX_US || dt < PERIOD_MIN_US) {
        APP_LOG(rezodadavo, SUP_LOG_INFO, "error timestamp (more than %d%% diff)\t",
                PERIOD_TOLERANCE_PERCENT);
        APP_LOG(rezodadavo, SUP_LOG_WARN, "dt_hal_nimbral: %lld\n", static_cast<long long>(dt));
    }
    context->previous_sample_time = time;
}

void record_navigation(ACQCON_context_t *context, int64_t time)
{
    ACQCON_navigation_t n;
    NIMBRAL_get_navdata_values(&n.altitude, &n.roll, &n.pitch, &n.yaw, &n.gyro_sum[0],
                               &n.gyro_sum[1], &n.gyro_sum[2], &n.tick);
    timeFIFO_Add(&context->navigation_history, &n, time);
}

void record_blackbox_and_telemetry(ACQCON_context_t *context, int64_t time)
{
    if (context->sample_counter % static_cast<uint32_t>(context->bbox_nth) != 0)
        return;
    if (context->blackbox != nullptr && context->options != nullptr &&
        std::atomic_ref<uint8_t>(context->options->blackbox_enabled).load()) {
        int size = NIMBRAL_get_bbox_record_size();
        void *block = BLACKBOX_Reserve(context->blackbox, static_cast<uint32_t>(size));
        if (block != nullptr) {
            NIMBRAL_get_bbox_record(static_cast<float *>(block));
            BLACKBOX_Commit(context->blackbox);
        }
    }
    if (context->telemetry_enabled) {
        struct timespec at = {static_cast<time_t>(time / 1000000),
                              static_cast<long>(time % 1000000 * 1000)};
        NIMBRAL_tlmb_put_sample(&at);
    }
}

} // namespace

/* The HAL command record changes only under the lock of the stop command, from the engine step
 * to the motor sums: the stop never sends a record an engine step is writing, and once the
 * state says stop no step writes or sends one, so the stop command stays the motors' last. */
extern "C" void ACQCON_Nimbral_Cycle(ACQCON_context_t *context, int index)
{
    take_sample(context, index);
    int64_t time = HAL_acquisition.timestamp;
    check_period(context, time);
    ACQCON_Watchdog_Check(context, time);
    sup_mutex_lock(&context->send_lock);
    const bool stopping = context->state.load() == ACQCON_STATE_STOP_REQUESTED;
    if (!stopping && context->compute != nullptr)
        context->compute(context, &HAL_acquisition);
    record_navigation(context, time);
    record_blackbox_and_telemetry(context, time);
    ACQCON_Process_Messages(context);
    if (!stopping)
        HAL_send(context->hal);
    if (context->motor_sums != nullptr)
        context->motor_sums(context, &HAL_acquisition, time);
    sup_mutex_unlock(&context->send_lock);
    context->sample_counter++;
}
