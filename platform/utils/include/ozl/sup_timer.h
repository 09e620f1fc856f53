/* Supervisor timers: 18 one-shot or periodic timers per process. Each expiry only marks its
 * timer for one of two timer threads, which then calls the callback: the plain thread
 * "VantorAL_TIMER", or the K7 thread "VantorAL_TIMER_K7", which holds the K7 mutex around each
 * callback so that timer callbacks and K7 module handlers never run at the same time. A timer
 * id carries a generation, so an id kept after its timer ended cannot touch the slot's next
 * timer. */
#ifndef OZL_SUP_TIMER_H
#define OZL_SUP_TIMER_H

#include <stdint.h>

#include "ozl/sup_alarm.h"
#include "ozl/sup_mutex.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SUP_MAX_TIMERS 18

/* Flags of sup_set_timer. */
#define SUP_TIMER_PERIODIC 0x1u     /* else one shot */
#define SUP_TIMER_PLAIN_THREAD 0x2u /* else the K7 thread, K7 mutex held */

/* The first argument of a callback. */
#define SUP_MSG_TIMER_PERIODIC 0x01000008u
#define SUP_MSG_TIMER_ONESHOT 0x01000009u

/* Called as callback(SUP_MSG_TIMER_PERIODIC or SUP_MSG_TIMER_ONESHOT, parameter): commonly
 * the same function as a module handler. */
typedef void (*sup_timer_callback)(uint32_t msg_id, uint32_t param);

/* Slot states. */
enum {
    SUP_TIMER_FREE = 0,
    SUP_TIMER_RESERVED = 1,
    SUP_TIMER_ARMED_PERIODIC = 2,
    SUP_TIMER_ARMED_ONESHOT = 3, /* or expired and waiting for its callback */
    SUP_TIMER_CANCELLED = 4,     /* the timer thread frees it */
    SUP_TIMER_UNUSED = 5,        /* alarm not created yet */
};

typedef struct SUP_TIMER {
    sup_alarm alarm;
    int32_t id; /* slot in bits 0-5, generation in bits 6-31; -1 when free */
    int32_t state;
    uint32_t parameter;
    uint8_t thread; /* 0 plain, 1 K7 */
    uint8_t running;
    sup_timer_callback callback;
    sup_mutex lock; /* guards the other fields */
} SUP_TIMER;

/* Creates both timer threads with that priority (replaced by the priority map); 0 or -12. */
int sup_init_timers(int32_t priority);
/* Cancels every timer, stops and joins both threads. sup_init_timers may follow again. */
void sup_destroy_timers(void);
/* Arms a timer of delay_ms; *id (when given) receives its id. 0, or -12 with *id = -1 when all
 * timers are taken. */
int sup_set_timer(sup_timer_callback callback, uint64_t delay_ms, uint32_t param, int32_t *id,
                  uint32_t flags);
/* Cancels the timer if it still exists. */
void sup_clear_timer(int32_t id);
/* Cancels every timer whose callback and parameter both match. */
void sup_clear_timers_by_callback(sup_timer_callback callback, uint32_t param);
void sup_clear_all_timers(void);

#ifdef __cplusplus
}
#endif

#endif
