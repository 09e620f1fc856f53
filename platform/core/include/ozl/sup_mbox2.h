/* Bounded FIFO of fixed-size messages copied by value. Deadlines are absolute ms on the
 * sup_time_current clock. */
#ifndef SUP_MBOX2_H
#define SUP_MBOX2_H

#include <stdint.h>

#include "ozl/sup_mutex.h"
#include "ozl/sup_sem.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sup_mbox2 {
    sup_sem free;
    sup_sem used;
    sup_mutex put_lock;
    sup_mutex get_lock;
    uint32_t write_offset;
    uint32_t read_offset;
    uint32_t buffer_size;
    uint32_t message_size;
    uint8_t *buffer;
} sup_mbox2;

/* 0; 22 for a capacity of 0 or less; 12 when the ring cannot be allocated. */
int sup_mbox2_create(sup_mbox2 *mbox, uint32_t message_size, int32_t capacity);
int sup_mbox2_destroy(sup_mbox2 *mbox);
int sup_mbox2_put(sup_mbox2 *mbox, const void *message);
/* 11 when full. */
int sup_mbox2_tryput(sup_mbox2 *mbox, const void *message);
/* 110 on time-out. */
int sup_mbox2_timedput(sup_mbox2 *mbox, const void *message, uint64_t deadline_ms);
int sup_mbox2_get(sup_mbox2 *mbox, void *message);
/* 11 when empty. */
int sup_mbox2_tryget(sup_mbox2 *mbox, void *message);
/* 110 on time-out. */
int sup_mbox2_timedget(sup_mbox2 *mbox, void *message, uint64_t deadline_ms);
/* Stored messages, or -1. */
int sup_mbox2_count(sup_mbox2 *mbox);

#ifdef __cplusplus
}
#endif

#endif
