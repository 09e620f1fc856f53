/*
 * Maps small timer numbers to platform timers. Each number has its own instance of entry, listed
 * in timers_cb_array, so the function that runs already tells which number expired. Set calls go
 * through arm to the platform; an expiry comes back through entry, which finds the context in
 * active_context and hands the number to its callback. The platform keeps the armed timers, so
 * setting, clearing and stopping do not touch the context argument.
 */
#include "timers.h"

#include <atomic>
#include <new>

#include "app_log.h"
#include "ozl/sup_timer.h"

namespace
{

/* The platform's timer parameter is 32 bits, too narrow for a pointer on 64-bit hosts: the
 * entries find the one timers context of the process here. */
std::atomic<TIMERS_context_t *> active_context{nullptr};

template <int32_t Id> void entry(uint32_t, uint32_t)
{
    TIMERS_context_t *context = active_context.load();
    // A context may be created without a callback, and an expiry may find no context at all; both
    // cases end in the log line.
    if (context == nullptr || context->callback == nullptr) {
        APP_LOG(rezodadavo, SUP_LOG_ERR, "TIMERS: Timer Cb is NULL");
        return;
    }
    context->callback(Id, context->user_data);
}

bool valid_id(int32_t timer_id)
{
    return timer_id >= 0 && timer_id < TIMERS_COUNT;
}

void arm(int32_t timer_id, uint64_t ms, uint32_t flags)
{
    // The range check must come first: it keeps an id such as 18 from indexing past the table. A
    // refused id and a platform failure give the same line, and the caller gets no result.
    if (!valid_id(timer_id) || sup_set_timer(timers_cb_array[timer_id], ms, 0, nullptr, flags) != 0)
        APP_LOG(rezodadavo, SUP_LOG_ERR, "TIMERS:  setTimer failed (%d)", timer_id);
}

} // namespace

extern "C" {

const TIMERS_entry_t timers_cb_array[TIMERS_COUNT] = {
    entry<0>,  entry<1>,  entry<2>,  entry<3>,  entry<4>,  entry<5>,
    entry<6>,  entry<7>,  entry<8>,  entry<9>,  entry<10>, entry<11>,
    entry<12>, entry<13>, entry<14>, entry<15>, entry<16>, entry<17>,
};

int TIMERS_New(TIMERS_context_t **slot, int32_t priority, TIMERS_callback_t callback,
               void *user_data)
{
    APP_LOG(rezodadavo, SUP_LOG_INFO, "TIMERS: Create context for Timers\n");
    auto *context = new (std::nothrow) TIMERS_context_t{callback, user_data, priority};
    if (context == nullptr) {
        APP_LOG(rezodadavo, SUP_LOG_ERR, "TIMERS: Allocation error!\n");
        return TIMERS_ERR_ALLOC;
    }
    *slot = context;
    // The newest context takes over: from here every expiry goes to it, even for timers armed
    // through an earlier one.
    active_context = context;
    return TIMERS_OK;
}

int TIMERS_Set_Callback(TIMERS_context_t *context, TIMERS_callback_t callback, void *user_data)
{
    APP_LOG(rezodadavo, SUP_LOG_INFO, "TIMERS: set callback and custom datas for Timers\n");
    if (callback == nullptr) {
        APP_LOG(rezodadavo, SUP_LOG_ERR, "TIMERS: Callback is NULL\n");
        return TIMERS_ERR_CALLBACK;
    }
    context->user_data = user_data;
    context->callback = callback;
    return TIMERS_OK;
}

int TIMERS_Start(TIMERS_context_t *context)
{
    APP_LOG(rezodadavo, SUP_LOG_INFO, "TIMERS: Start Timers feature.\n");
    if (sup_init_timers(context->priority) != 0) {
        APP_LOG(rezodadavo, SUP_LOG_ERR, "TIMERS: Init Timer Failed!\n");
        return TIMERS_ERR_INIT;
    }
    return TIMERS_OK;
}

void TIMERS_Set_Periodic(TIMERS_context_t *, int32_t timer_id, uint64_t period_ms)
{
    arm(timer_id, period_ms, SUP_TIMER_PERIODIC | SUP_TIMER_PLAIN_THREAD);
}

void TIMERS_Set_Oneshot(TIMERS_context_t *, int32_t timer_id, uint64_t delay_ms)
{
    arm(timer_id, delay_ms, SUP_TIMER_PLAIN_THREAD);
}

void TIMERS_Clear(TIMERS_context_t *, int32_t timer_id)
{
    if (valid_id(timer_id))
        sup_clear_timers_by_callback(timers_cb_array[timer_id], 0);
}

void TIMERS_Stop(TIMERS_context_t *)
{
    sup_clear_all_timers();
    sup_destroy_timers();
}

void TIMERS_Delete(TIMERS_context_t **slot)
{
    if (slot == nullptr || *slot == nullptr)
        return;
    TIMERS_context_t *expected = *slot;
    // Clears the pointer only if it still names this context. After New A, New B, Delete A,
    // expiries still reach B. The exchange overwrites expected when it fails, which is why it
    // works on a copy and not on *slot.
    active_context.compare_exchange_strong(expected, nullptr);
    delete *slot;
    *slot = nullptr;
}

} // extern "C"
