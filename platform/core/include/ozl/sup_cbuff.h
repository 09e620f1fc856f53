/* A byte ring of length-prefixed messages of at most 255 bytes: any number of producers
 * reserve their place with a compare-and-swap and never lock; readers, one at a time, pass
 * each message to a callback. Producers wake waiting readers when the ring is more than half
 * full or a message had to be refused; readers learn of refused messages through the
 * callback. */
#ifndef OZL_SUP_CBUFF_H
#define OZL_SUP_CBUFF_H

#include <stdint.h>

#include "ozl/sup_cond.h"
#include "ozl/sup_mutex.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SUP_CBUFF_MSG_MAX 255
/* The length handed to the callback (with null data) when messages were refused. */
#define SUP_CBUFF_OVERFLOW (-16)

/* Called with each message: a contiguous block valid for the call only. */
typedef void (*sup_cbuff_callback)(void *reader_arg, const void *data, int32_t length);

typedef struct sup_cbuff {
    uint32_t write_index; /* changed only by compare-and-swap */
    uint32_t read_index;  /* changed only by compare-and-swap */
    uint32_t order;       /* the ring holds 2^order bytes */
    uint32_t overflow;    /* set by a refused push, cleared by the next read */
    sup_cond wake;
    sup_mutex wake_lock;
    sup_mutex read_lock;
    sup_cbuff_callback callback;
    uint8_t *ring;
    uint8_t scratch[256]; /* a message that wraps, made contiguous */
} sup_cbuff;

/* 0; 12 when the ring cannot be allocated; 22 for an order below 2 or above 31; or the error
 * of a lock or the condition. */
int sup_cbuff_init(sup_cbuff *buffer, uint32_t order, sup_cbuff_callback callback);
void sup_cbuff_destroy(sup_cbuff *buffer);
/* 0; -22 for a length of 0 or a corrupted ring; -11 when there is no room. A message longer
 * than SUP_CBUFF_MSG_MAX is cut to it. */
int sup_cbuff_push(sup_cbuff *buffer, const void *data, uint32_t length);
/* Delivers every available message; with nothing available and wait set, waits up to 500 ms
 * for a wake-up and reads again. The number of messages delivered. */
int sup_cbuff_reader(sup_cbuff *buffer, void *reader_arg, int wait);

#ifdef __cplusplus
}
#endif

#endif
