/* Event flags: a 32-bit set on which threads wait for any or all bits of a mask. */
#ifndef SUP_FLAG_H
#define SUP_FLAG_H

#include <stdint.h>

#include "ozl/sup_cond.h"
#include "ozl/sup_mutex.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Wait modes: bit 0 all bits of the mask (else any), bit 1 reset the whole value when
 * satisfied. */
#define SUP_FLAG_ANY 0u
#define SUP_FLAG_ALL 1u
#define SUP_FLAG_CLEAR 2u

typedef struct sup_flag {
    sup_cond cond;
    sup_mutex mutex;
    uint32_t value;
} sup_flag;

int sup_flag_init(sup_flag *flag);
int sup_flag_destroy(sup_flag *flag);
int sup_flag_set(sup_flag *flag, uint32_t bits);
int sup_flag_clear(sup_flag *flag, uint32_t bits);
uint32_t sup_flag_getvalue(sup_flag *flag);
/* The whole value when satisfied (before any reset); 0 on failure. */
uint32_t sup_flag_wait(sup_flag *flag, uint32_t mask, uint32_t mode);
/* As wait; 0 on time-out. Deadline: absolute ms on the sup_time_current clock. */
uint32_t sup_flag_timedwait(sup_flag *flag, uint32_t mask, uint32_t mode, uint64_t deadline_ms);
/* One test without waiting. */
uint32_t sup_flag_poll(sup_flag *flag, uint32_t mask, uint32_t mode);

#ifdef __cplusplus
}
#endif

#endif
