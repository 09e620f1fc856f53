/* Platform time: the monotonic clock in ms (deadlines, alarms) and us (measurements), and
 * thread delays; a registered time source (ozl/ozl_time.h) stands in for the clock. */
#ifndef SUP_TIME_H
#define SUP_TIME_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int64_t sup_time_usec(void);
int64_t sup_time_current(void);
int64_t sup_time_sys2usec(uint64_t ms);
int64_t sup_time_usec2sys(int64_t usec);

/* 0, or -1 after a warning; interruptions by signals resume the sleep. */
int sup_thread_delay(uint64_t ms);
int sup_thread_udelay(int64_t usec);
/* Sleeps until deadline_us on the sup_time_usec clock, so that a periodic wait does not drift;
 * 0, or -1 after a warning; interruptions resume the sleep. */
int sup_thread_udelay_until(int64_t deadline_us);

#ifdef __cplusplus
}
#endif

#endif
