/* Platform calendar: the date that files, records and answers to the phone carry. */
#ifndef SUP_DATE_H
#define SUP_DATE_H

#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The calendar time in s since the epoch: time(NULL). Under a registered time source
 * (ozl/ozl_time.h) the calendar moves with the source: from the host's calendar time at the
 * registration, or from the time last set through the clock seam (ozl/ozl_clock.h), by the
 * source's time since. */
time_t sup_time_date(void);

#ifdef __cplusplus
}
#endif

#endif
