/* Alarms: one-shot or periodic timers whose callbacks all run on the timer thread, which the
 * main thread becomes at the end of start-up. */
#ifndef SUP_ALARM_H
#define SUP_ALARM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct sup_alarm;
typedef void (*sup_alarm_callback)(struct sup_alarm *alarm, void *arg);

typedef struct sup_alarm {
    int fd; /* timer descriptor on the monotonic clock */
    sup_alarm_callback callback;
    void *arg;
} sup_alarm;

/* Creates the process-wide epoll set; 0 or errno. */
int sup_posix_alarm_init(void);

int sup_alarm_init(sup_alarm *alarm, sup_alarm_callback callback, void *arg);
int sup_alarm_destroy(sup_alarm *alarm);
/* First expiry: absolute ms on the sup_time_current clock (0 = at once); period 0 = one shot. */
int sup_alarm_set(sup_alarm *alarm, uint64_t first_ms, uint64_t period_ms);
/* *armed (when given) tells whether the alarm was still armed. */
int sup_alarm_clear2(sup_alarm *alarm, int *armed);
int sup_alarm_clear(sup_alarm *alarm);

int sup_hwalarm_init(sup_alarm *alarm, sup_alarm_callback callback, void *arg);
int sup_hwalarm_destroy(sup_alarm *alarm);
/* First expiry: absolute us on the sup_time_usec clock; period in us. */
int sup_hwalarm_set(sup_alarm *alarm, int64_t first_us, int64_t period_us);
int sup_hwalarm_clear(sup_alarm *alarm);

/* Runs the alarm callbacks; never returns. */
__attribute__((noreturn)) void sup_timer_thread(void);

#ifdef __cplusplus
}
#endif

#endif
