/* The platform's mutexes, word mailboxes and threads as the ketl library uses them: every
 * call returns 0, or 200 for a NULL argument or any failure underneath. */
#ifndef KETL_OS_H
#define KETL_OS_H

#include <stdint.h>

#include "ketl/ketl_api.h"
#include "ketl/ketl_return.h"
#include "ozl/sup_mbox.h"
#include "ozl/sup_mutex.h"
#include "ozl/sup_thread.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef sup_mutex ketl_mutex;

typedef struct ketl_mbox {
    uint32_t spare;
    sup_mbox box;
} ketl_mbox;

typedef struct ketl_thread {
    sup_thread thread;
    sup_thread_handle handle;
} ketl_thread;

KETL_API uint32_t ketl_mutex_init(ketl_mutex *mutex, int recursive);
KETL_API uint32_t ketl_mutex_lock(ketl_mutex *mutex);
KETL_API uint32_t ketl_mutex_unlock(ketl_mutex *mutex);
KETL_API uint32_t ketl_mutex_destroy(ketl_mutex *mutex);

/* 200 also for a negative capacity. */
KETL_API uint32_t ketl_mbox_create(ketl_mbox *mbox, int32_t capacity);
/* Blocks for the next word; 0 for a NULL record. */
KETL_API uint32_t ketl_mbox_get(ketl_mbox *mbox);
/* Takes a word only if one is waiting; 200 when empty. */
KETL_API uint32_t ketl_mbox_tryget(ketl_mbox *mbox, uint32_t *word);
/* Blocks while full; 200 for a NULL record or a zero word. */
KETL_API uint32_t ketl_mbox_put(ketl_mbox *mbox, uint32_t word);

KETL_API uint32_t ketl_thread_create(sup_thread_entry entry, int32_t priority, const char *name,
                                     void *arg, uint32_t stack_size, ketl_thread *thread);
KETL_API uint32_t ketl_thread_resume(ketl_thread *thread);
/* Waits for the thread's end and releases its record. */
KETL_API uint32_t ketl_thread_delete(ketl_thread *thread);

#ifdef __cplusplus
}
#endif

#endif
