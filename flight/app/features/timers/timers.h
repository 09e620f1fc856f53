/* Numbered timers 0..17 for the behaviour, on the platform's plain timer thread: each id has
 * its own entry, so one callback learns which id expired. */
#pragma once

#include <stdint.h>

#define TIMERS_COUNT 18

enum {
    TIMERS_OK = 0,
    TIMERS_ERR_CALLBACK = 1,
    TIMERS_ERR_INIT = 1,
    TIMERS_ERR_ALLOC = 2,
};

extern "C" {

typedef void (*TIMERS_callback_t)(int32_t timer_id, void *user_data);

typedef struct TIMERS_context_t {
    TIMERS_callback_t callback;
    void *user_data;
    int32_t priority;
} TIMERS_context_t;

typedef void (*TIMERS_entry_t)(uint32_t msg_id, uint32_t param);
extern const TIMERS_entry_t timers_cb_array[TIMERS_COUNT];

int TIMERS_New(TIMERS_context_t **slot, int32_t priority, TIMERS_callback_t callback,
               void *user_data);
int TIMERS_Set_Callback(TIMERS_context_t *context, TIMERS_callback_t callback, void *user_data);
int TIMERS_Start(TIMERS_context_t *context);
/* An id outside 0..17 is refused with the failure line. */
void TIMERS_Set_Periodic(TIMERS_context_t *context, int32_t timer_id, uint64_t period_ms);
void TIMERS_Set_Oneshot(TIMERS_context_t *context, int32_t timer_id, uint64_t delay_ms);
void TIMERS_Clear(TIMERS_context_t *context, int32_t timer_id);
/* Cancels every timer, then destroys the timer threads. */
void TIMERS_Stop(TIMERS_context_t *context);
void TIMERS_Delete(TIMERS_context_t **slot);

} // extern "C"
