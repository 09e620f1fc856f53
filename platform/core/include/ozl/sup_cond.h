/* The platform condition: bound once to a sup_mutex, measured on the monotonic clock. */
#ifndef SUP_COND_H
#define SUP_COND_H

#include <pthread.h>
#include <stdint.h>

#include "ozl/sup_mutex.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sup_cond {
    pthread_cond_t cond;
    sup_mutex *mutex; /* bound at init, null after destroy */
    uint32_t signals; /* signals and broadcasts while a time source is registered (wraps) */
} sup_cond;

int sup_cond_init(sup_cond *cond, sup_mutex *mutex);
int sup_cond_destroy(sup_cond *cond);
/* The caller holds the bound mutex. */
int sup_cond_wait(sup_cond *cond);
/* Deadline: absolute ms on the sup_time_current clock; 0, 110, or another error. */
int sup_cond_timedwait(sup_cond *cond, uint64_t deadline_ms);
int sup_cond_signal(sup_cond *cond);
int sup_cond_broadcast(sup_cond *cond);

#ifdef __cplusplus
}
#endif

#endif
