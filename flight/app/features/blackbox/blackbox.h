/* Blackbox recorder: the engine's registered variables, recorded by thread "nimbral" into a
 * pre-allocated pool and written to a numbered file by the thread "Blackbox". */
#pragma once

#include <stdint.h>

#include <atomic>

#include "fifo_management.h"
#include "ozl/sup_sem.h"
#include "ozl/sup_thread.h"

#define BLACKBOX_FIFO_SIZE_DEFAULT 2560000
#define BLACKBOX_FIFO_SIZE_MIN 640000
#define BLACKBOX_FOLDER "/data/ftp/internal_debug/Debug/current/blackbox"
#define BLACKBOX_FILE_PREFIX BLACKBOX_FOLDER "/light_run_"
#define BLACKBOX_MAX_FILES 100
/* The longest wait before the thread looks at its stop flag again. */
#define BLACKBOX_STOP_CHECK_MS 200
#define BLACKBOX_RETRY_MS 1000

/* Results of BLACKBOX_Start. */
enum {
    BLACKBOX_OK = 0,
    BLACKBOX_ERR_NULL = 1,
    BLACKBOX_ERR_THREAD = 2,
};

extern "C" {

typedef struct BLACKBOX_context_t {
    sup_sem sem; /* one count per block handed over */
    karvo_fifo_memorypool_t *pool;
    std::atomic<int32_t> stop;
} BLACKBOX_context_t;

extern sup_thread_handle BLACKBOX_ThreadHandle;
extern sup_thread BLACKBOX_ThreadId;

/* Null when the context or its pool cannot be made: the blackbox stays off. */
BLACKBOX_context_t *BLACKBOX_New(void);
int BLACKBOX_Start(BLACKBOX_context_t *context);
/* Returns once the thread ended, whatever it was waiting for. */
int BLACKBOX_Stop(BLACKBOX_context_t *context);
void BLACKBOX_Delete(BLACKBOX_context_t **context);
void BLACKBOX_ThreadHandler(void *context);

/* Producer side, never waits: a block of size bytes, or null when the writer holds the pool
 * or it is full; a filled block is handed over with BLACKBOX_Commit. */
void *BLACKBOX_Reserve(BLACKBOX_context_t *context, uint32_t size);
void BLACKBOX_Commit(BLACKBOX_context_t *context);

} // extern "C"
