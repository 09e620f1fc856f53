/* Deferred calls on a dedicated platform thread fed by a mailbox: the work queue runs
 * function(argument) jobs in posting order; the module worker hands two-word messages to
 * registered modules, each with its own handler, on one shared thread. The threads take their
 * priority and control group from the priority map by name. */
#ifndef OZL_WORKQUEUE_H
#define OZL_WORKQUEUE_H

#include <stdint.h>

#include "ozl/sup_mbox2.h"
#include "ozl/sup_thread.h"

#ifdef __cplusplus
extern "C" {
#endif

#define WORKQUEUE_JOBS 10
#define OZL_MODULE_WORKER_MESSAGES 50

typedef void (*workqueue_fn)(void *arg);

typedef struct workqueue_job {
    workqueue_fn fn;
    void *arg;
} workqueue_job;

typedef struct workqueue {
    sup_mbox2 mailbox; /* WORKQUEUE_JOBS jobs */
    sup_thread_handle worker;
    sup_thread worker_record;
} workqueue;

/* Creates the mailbox and the worker thread (name outlives it); 0 or the error. */
int workqueue_init2(workqueue *queue, int32_t priority, const char *name);
/* workqueue_init2 with the name "workqueue". */
int workqueue_init(workqueue *queue, int32_t priority);
/* Appends a job, waiting while WORKQUEUE_JOBS are pending; 0. */
int workqueue_post(workqueue *queue, workqueue_fn fn, void *arg);
/* Runs the jobs already posted, ends the worker and releases the queue; 0. */
int workqueue_destroy(workqueue *queue);

typedef void (*ozl_module_handler)(uint32_t first, uint32_t second);

typedef struct ozl_module_worker {
    sup_mbox2 mailbox; /* OZL_MODULE_WORKER_MESSAGES messages */
    sup_thread_handle worker;
    sup_thread worker_record;
} ozl_module_worker;

typedef struct ozl_module {
    ozl_module_worker *worker;
    ozl_module_handler handler; /* null once destroyed */
    uint32_t reserved;
} ozl_module;

typedef struct ozl_module_message {
    ozl_module *module;
    uint32_t first;
    uint32_t second;
} ozl_module_message;

int ozl_module_worker_create(ozl_module_worker *worker, int32_t priority, const char *name);
int ozl_module_worker_destroy(ozl_module_worker *worker);
void ozl_module_create(ozl_module *module, ozl_module_handler handler, ozl_module_worker *worker);
/* Appends a message for the module, waiting while OZL_MODULE_WORKER_MESSAGES are pending; 0. */
int ozl_module_post(ozl_module *module, uint32_t first, uint32_t second);
/* Messages still queued for the module are dropped by the worker. */
void ozl_module_destroy(ozl_module *module);

#ifdef __cplusplus
}
#endif

#endif
