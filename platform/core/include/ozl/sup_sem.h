/* The platform counting semaphore (process-private). */
#ifndef SUP_SEM_H
#define SUP_SEM_H

#include <semaphore.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sup_sem {
    sem_t sem;
} sup_sem;

int sup_sem_init(sup_sem *sem, uint32_t count);
int sup_sem_destroy(sup_sem *sem);
int sup_sem_wait(sup_sem *sem);
/* 0, or 11 when the count is 0. */
int sup_sem_trywait(sup_sem *sem);
/* Deadline: absolute ms on the sup_time_current clock; 0 or 110. */
int sup_sem_timedwait(sup_sem *sem, uint64_t deadline_ms);
int sup_sem_post(sup_sem *sem);
/* The count, or -1. */
int sup_sem_getvalue(sup_sem *sem);

#ifdef __cplusplus
}
#endif

#endif
