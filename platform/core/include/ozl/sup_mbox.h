/* Word mailbox: a sup_mbox2 of 32-bit words. */
#ifndef SUP_MBOX_H
#define SUP_MBOX_H

#include <stdint.h>

#include "ozl/sup_mbox2.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sup_mbox {
    sup_mbox2 box;
} sup_mbox;

int sup_mbox_create(sup_mbox *mbox, int32_t capacity);
int sup_mbox_destroy(sup_mbox *mbox);
int sup_mbox_put(sup_mbox *mbox, uint32_t word);
int sup_mbox_tryput(sup_mbox *mbox, uint32_t word);
int sup_mbox_timedput(sup_mbox *mbox, uint32_t word, uint64_t deadline_ms);
/* The word; 0 when the get fails (indistinguishable from a stored 0). */
uint32_t sup_mbox_get(sup_mbox *mbox);
/* The word; 0 when empty. */
uint32_t sup_mbox_tryget(sup_mbox *mbox);
/* 0 or 110. */
int sup_mbox_timedget(sup_mbox *mbox, uint32_t *word, uint64_t deadline_ms);
int sup_mbox_count(sup_mbox *mbox);

#ifdef __cplusplus
}
#endif

#endif
