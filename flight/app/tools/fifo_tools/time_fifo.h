/* The time-ordered FIFO: the last capacity fixed-size elements, each stamped with a strictly
 * increasing time. */
#pragma once

#include <stdint.h>

#include "ozl/sup_cond.h"
#include "ozl/sup_mutex.h"

extern "C" {

typedef struct timeFIFO_entry_t {
    int64_t time; /* us */
    void *element;
    uint32_t unused;
} timeFIFO_entry_t;

#if UINTPTR_MAX == 0xffffffffu
static_assert(sizeof(timeFIFO_entry_t) == 16, "the board's entry is 16 bytes");
#endif

typedef struct timeFIFO {
    uint8_t *storage;
    timeFIFO_entry_t *entries;
    timeFIFO_entry_t *head; /* oldest */
    timeFIFO_entry_t *tail; /* next to write */
    uint32_t capacity;
    uint32_t count;
    uint32_t element_size;
    sup_mutex mutex;
    sup_cond cond;
} timeFIFO;

/* 0 or -1 (logged). */
int timeFIFO_Init(timeFIFO *fifo, uint32_t element_size, uint32_t capacity);
/* 0, or -1 for a null argument or a time not above the youngest one; a full FIFO drops its
 * oldest element. */
int timeFIFO_Add(timeFIFO *fifo, const void *element, int64_t time_us);
void timeFIFO_Destroy(timeFIFO *fifo);

} // extern "C"
