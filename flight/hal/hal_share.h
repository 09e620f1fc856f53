/* The acquisition share ring: hands each sample from the acquisition thread (one writer) to the
 * control thread (one reader) without copying under the lock and without both ever holding the
 * same buffer. The buffers themselves are the HAL object's sample records. */
#pragma once

#include <stdint.h>

#include "ozl/sup_cond.h"
#include "ozl/sup_mutex.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Buffer states */
#define HAL_SHARE_FREE 0
#define HAL_SHARE_READING 1
#define HAL_SHARE_WRITING 2

typedef struct HAL_share_acq_t {
    sup_mutex mutex; /* guards every other field */
    sup_cond cond;   /* signalled on publication, broadcast on stop */
    int32_t nb_buffers;
    int32_t last_written; /* sequence of the last published buffer, 0 before the first */
    int32_t stop;
    int32_t *state;
    int32_t *seq; /* sequence of each buffer's sample, 0 = never written */
} HAL_share_acq_t;

int HAL_share_acq_init(HAL_share_acq_t *share, int32_t n);
/* Under the caller's lock: the free buffer with the smallest sequence above reference. */
int HAL_share_find_buffer(HAL_share_acq_t *share, int32_t reference);
int HAL_share_acq_get_buffer2write(HAL_share_acq_t *share);
int HAL_share_write_release(HAL_share_acq_t *share, int32_t index);
/* Waits without limit for a sample newer than reference; wait_us is only printed. */
int HAL_share_wait(HAL_share_acq_t *share, int32_t reference, int32_t wait_us);
int HAL_share_read_release(HAL_share_acq_t *share, int32_t index);
void HAL_share_stop(HAL_share_acq_t *share);
void HAL_share_destroy(HAL_share_acq_t *share);

#ifdef __cplusplus
}
#endif
