// Creation and deletion of the acquisition control: the HAL for the board at hand, the engine
// through its facade, the telemetry settings and the mailbox.
#include "acqcon.h"

#include <stdlib.h>
#include <string.h>

#include <new>

#include "acqcon_context.h"
#include "acqcon_telemetry.h"
#include "app_log.h"
#include "blackbox.h"
#include "hal_context.h"
#include "hal_cycle.h"
#include "nimbral.h"
#include "settings.h"

namespace
{

// Leaves either a working mailbox or a null pointer, never an allocated but uncreated one.
// ACQCON_Delete relies on that when it decides whether to drain and destroy it.
int create_mailbox(ACQCON_context_t *context)
{
    context->mailbox = static_cast<sup_mbox2 *>(calloc(1, sizeof(sup_mbox2)));
    if (context->mailbox != nullptr &&
        sup_mbox2_create(context->mailbox, sizeof(ACQCON_message_t), ACQCON_MAILBOX_CAPACITY) == 0)
        return ACQCON_OK;
    free(context->mailbox);
    context->mailbox = nullptr;
    APP_LOG(HAL_NIMBRAL, SUP_LOG_ERR, "Could not create acquisitionControl MessageBox");
    return ACQCON_ERR_ALLOC;
}

void build_engine(ACQCON_context_t *context)
{
    HAL_acquisition_copy(&HAL_acquisition, &context->hal->HAL_acquisition_tab[0]);
    // The settings may be null; both strings then have a fallback, so the missing context is not
    // dereferenced.
    const char *variant = context->settings != nullptr ? context->settings->product_variant : "";
    const char *mode = context->settings != nullptr ? context->settings->running_mode : "";
    APP_LOG(HAL_NIMBRAL, SUP_LOG_INFO, "NIMBRAL NEW");
    APP_LOG(HAL_NIMBRAL, SUP_LOG_INFO, "varprop: %s", variant);
    APP_LOG(HAL_NIMBRAL, SUP_LOG_INFO, "running: %s", mode);
    // The engine is given the same HAL_command that ACQCON_Compute passes at each step and that
    // the motor sums read.
    NIMBRAL_new(&HAL_acquisition, &context->hal->HAL_command, &context->engine_area,
                "not_supported", 0, variant, mode);
}

/* The engine's header is the blackbox's first record. */
int post_blackbox_header(ACQCON_context_t *context)
{
    int size = NIMBRAL_get_bbox_header_size();
    // The engine writes straight into the reserved block, so the size is asked first and the
    // commit comes only after the header is filled in. A failed reservation commits nothing.
    void *block = BLACKBOX_Reserve(context->blackbox, static_cast<uint32_t>(size));
    if (block == nullptr)
        return ACQCON_ERR_ALLOC;
    NIMBRAL_get_bbox_header(block);
    BLACKBOX_Commit(context->blackbox);
    APP_LOG(HAL_NIMBRAL, SUP_LOG_INFO, "Wrote navdata file header");
    return ACQCON_OK;
}

// Stops at the first step that fails and undoes none of the earlier ones; releasing them is left
// to ACQCON_Delete. The blackbox header comes last because it is taken from the engine built just
// before.
int build(ACQCON_context_t *context, commandLine_data_t *options)
{
    int error = create_mailbox(context);
    if (error != ACQCON_OK)
        return error;
    error = ACQCON_Platform_Init(context->hal, options, context);
    if (error != ACQCON_OK)
        return error;
    if (timeFIFO_Init(&context->navigation_history, sizeof(ACQCON_navigation_t),
                      ACQCON_NAVIGATION_HISTORY) != 0)
        return ACQCON_ERR_FIFO;
    build_engine(context);
    ACQCON_Telemetry_Init(context);
    if (options != nullptr && options->blackbox_enabled && context->blackbox != nullptr)
        return post_blackbox_header(context);
    return ACQCON_OK;
}

} // namespace

extern "C" {

ACQCON_context_t *ACQCON_New(commandLine_data_t *options, BEHAVIOUR_context_t *behaviour,
                             TIMERS_context_t *timers, SETTINGS_context_t *settings,
                             BLACKBOX_context_t *blackbox, int *error)
{
    // Stands for a failed allocation of the context or of the HAL; once build() runs, its result
    // replaces it.
    int result = ACQCON_ERR_ALLOC;
    auto *context = new (std::nothrow) ACQCON_context_t{};
    if (context != nullptr) {
        context->hal = static_cast<HAL_context_t *>(calloc(1, sizeof(HAL_context_t)));
        context->behaviour = behaviour;
        context->timers = timers;
        context->settings = settings;
        context->blackbox = blackbox;
        context->options = options;
        context->behaviour_flags = -1;
        context->bbox_nth = 1;
        context->compute = ACQCON_Compute;
        // The locks are set up before the HAL allocation is tested, so ACQCON_Delete can destroy
        // them even for a context whose creation failed. The fields above are also set by now, as
        // build() and the steps it calls work from the context.
        sup_mutex_init(&context->send_lock, 0);
        sup_mutex_init(&context->motors.lock, 0);
        if (context->hal != nullptr)
            result = build(context, options);
    }
    if (error != nullptr)
        *error = result;
    // Null only when the context itself could not be allocated. After any other failure the caller
    // must look at *error and still delete what it got.
    return context;
}

// Clears the caller's pointer before releasing anything, so a second call with it only logs.
// Nothing here calls ACQCON_Stop: the threads must have ended before, since the HAL and the
// mailbox are freed without a lock.
void ACQCON_Delete(ACQCON_context_t **pointer)
{
    if (pointer == nullptr) {
        APP_LOG(HAL_NIMBRAL, SUP_LOG_ERR, " ACQCON_Delete called with NULL pointer !!! ");
        return;
    }
    ACQCON_context_t *context = *pointer;
    *pointer = nullptr;
    if (context == nullptr) {
        APP_LOG(HAL_NIMBRAL, SUP_LOG_ERR,
                " ACQCON_Delete : acquisitionControlContextPtr is NULL !!! ");
        return;
    }
    NIMBRAL_stop_state_machines();
    timeFIFO_Destroy(&context->navigation_history);
    if (context->hal != nullptr)
        ACQCON_Platform_Free(context->hal);
    // The HAL's parts are released before the block that holds them. Freeing a null pointer does
    // nothing, so this needs no test.
    free(context->hal);
    if (context->mailbox != nullptr) {
        ACQCON_message_t message;
        // Waiting messages own their heap payloads, so the queue is emptied first; destroying it
        // full would leak them. A payload may be null, which free accepts.
        while (sup_mbox2_tryget(context->mailbox, &message) == 0)
            free(message.data);
        sup_mbox2_destroy(context->mailbox);
        free(context->mailbox);
    }
    ACQCON_Telemetry_Close(context);
    sup_mutex_destroy(&context->motors.lock);
    sup_mutex_destroy(&context->send_lock);
    delete context;
}

void ACQCON_Compute(ACQCON_context_t *context, HAL_acquisition_t *sample)
{
    NIMBRAL_compute(sample, &context->hal->HAL_command);
}

// Adds one sample to running totals that ACQCON_Take_Motor_Sums collects. Speeds of 100 and then
// 300 for a motor give a sum of 400 and a count of 2, so a mean of 200.
void ACQCON_Platform_Motor_Sums(ACQCON_context_t *context, HAL_acquisition_t *sample, int64_t)
{
    const uint16_t *speeds = context->hal->HAL_command.command.speeds;
    // Without speeds the sample is not counted either, which keeps the count in step with the
    // sums. The temperatures then stay those of the last counted sample.
    if (speeds == nullptr)
        return;
    ACQCON_motor_sums_t &m = context->motors;
    sup_mutex_lock(&m.lock);
    for (int i = 0; i < 4; i++)
        m.sums[i] += speeds[i];
    m.count++;
    m.baro_temperature = sample->baro_temperature;
    m.imu_temperature = sample->imu_temperature;
    sup_mutex_unlock(&m.lock);
}

void ACQCON_Sample_Temperatures(ACQCON_context_t *context, double *baro, float *imu)
{
    ACQCON_motor_sums_t &m = context->motors;
    // The lock makes the two values a pair from the same sample. Taking the motor sums does not
    // clear them.
    sup_mutex_lock(&m.lock);
    *baro = m.baro_temperature;
    *imu = m.imu_temperature;
    sup_mutex_unlock(&m.lock);
}

// Copy and reset share one lock, so a sample added by another thread falls wholly into this batch
// or the next. The count is 0 when nothing was added since the last call, so test it before
// dividing.
void ACQCON_Take_Motor_Sums(ACQCON_context_t *context, uint32_t sums[4], uint32_t *count)
{
    ACQCON_motor_sums_t &m = context->motors;
    sup_mutex_lock(&m.lock);
    memcpy(sums, m.sums, sizeof m.sums);
    *count = m.count;
    memset(m.sums, 0, sizeof m.sums);
    m.count = 0;
    sup_mutex_unlock(&m.lock);
}

} // extern "C"
