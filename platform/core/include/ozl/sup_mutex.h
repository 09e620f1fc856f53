/* The platform mutex: a validity stamp over a recursive or error-checking system mutex. Every
 * misuse (bad stamp, failed lock or unlock) ends the process. */
#ifndef SUP_MUTEX_H
#define SUP_MUTEX_H

#include <pthread.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SUP_MUTEX_MAGIC 0x72036820u

typedef struct sup_mutex {
    uint32_t magic; /* SUP_MUTEX_MAGIC while initialised */
    pthread_mutex_t lock;
} sup_mutex;

/* Recursive for a non-zero flag, error-checking otherwise; 0 or the error. */
int sup_mutex_init(sup_mutex *mutex, int recursive);
int sup_mutex_destroy(sup_mutex *mutex);
int sup_mutex_lock(sup_mutex *mutex);
/* 0, or 16 when held. */
int sup_mutex_trylock(sup_mutex *mutex);
int sup_mutex_unlock(sup_mutex *mutex);
/* Deadline: absolute ms on the sup_time_current clock; 0, 110, or another error. */
int sup_mutex_timedlock_np(sup_mutex *mutex, uint64_t deadline_ms);

#ifdef __cplusplus
}
#endif

#endif
