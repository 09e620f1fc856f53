/* Recursive access locks: the owner may lock again; on release, ownership passes straight to
 * the longest-waiting thread, so a releasing thread never overtakes the queue. Waiters use a
 * fixed set of records, never the heap. */
#pragma once

#include <stdint.h>

#include "ozl/sup_thread.h"

typedef struct AccessMngr AccessMngr;

extern "C" {
/* A free lock on the heap, or null. */
AccessMngr *AccessMngr_Create(void);
/* 0 once the caller owns the lock (waiting behind earlier callers); 4 for an invalid record;
 * 6 when all waiter records are taken (at once, without waiting). */
uint32_t AccessMngr_Lock(AccessMngr *manager);
/* 0; 4 for an invalid record; 12 when the caller does not own the lock (unchanged). */
uint32_t AccessMngr_Unlock(AccessMngr *manager);
/* Releases once and locks again, behind every thread already waiting. */
uint32_t AccessMngr_Relock(AccessMngr *manager);
/* The owner, or null when free or for an invalid record. */
sup_thread_handle AccessMngr_GetCurrentThread(AccessMngr *manager);
/* 1 when the thread owns the lock or waits for it, else 0. */
uint32_t AccessMngr_IsThreadRequestingLock(AccessMngr *manager, sup_thread_handle thread);
/* Takes the lock, then frees the record; 0, or 4 for an invalid record. */
uint32_t AccessMngr_Destroy(AccessMngr *manager);
}
