/*
 * Runs posted work on a thread of its own, with a sup_mbox2 as the queue between the posters and
 * that thread. A workqueue job is a function and its argument; a module message names a module
 * whose handler gets two words, so several modules can share one worker. Destroying either kind
 * posts a last message that makes the thread exit, so work queued earlier runs first.
 */
#include "ozl/workqueue.h"

#if UINTPTR_MAX == 0xffffffff
static_assert(sizeof(workqueue_job) == 8, "two words on the board");
static_assert(sizeof(ozl_module_message) == 12, "three words on the board");
#endif

namespace
{

// A worker thread behind a mailbox; released again when the thread cannot be created.
int start_worker(sup_mbox2 *mailbox, uint32_t message_size, int32_t capacity,
                 sup_thread_handle *worker, sup_thread *record, int32_t priority,
                 sup_thread_entry entry, void *arg, const char *name)
{
    // The mailbox must exist before the thread, whose loop reads from it straight away.
    int ret = sup_mbox2_create(mailbox, message_size, capacity);
    if (ret != 0)
        return ret;
    ret = sup_thread_create(worker, record, priority, entry, arg, 0, name);
    if (ret != 0) {
        sup_mbox2_destroy(mailbox);
        return ret;
    }
    sup_thread_resume(*worker);
    return 0;
}

int stop_worker(sup_mbox2 *mailbox, sup_thread_handle worker)
{
    // The thread goes before the mailbox, because its loop may still be working through queued
    // messages.
    sup_thread_delete(worker);
    sup_mbox2_destroy(mailbox);
    return 0;
}

void end_worker(void *)
{
    sup_thread_exit();
}

void end_module_worker(uint32_t, uint32_t)
{
    sup_thread_exit();
}

// The message that ends a module worker after everything posted before it.
ozl_module stop_module = {nullptr, end_module_worker, 0};

// Has no exit test: the loop ends when end_worker arrives as a job and exits the thread from
// inside the call.
void workqueue_loop(void *arg)
{
    auto *queue = static_cast<workqueue *>(arg);
    for (;;) {
        workqueue_job job;
        // The job is copied out before it runs, so its slot is already free for posters while the
        // function works.
        sup_mbox2_get(&queue->mailbox, &job);
        job.fn(job.arg);
    }
}

void module_worker_loop(void *arg)
{
    auto *worker = static_cast<ozl_module_worker *>(arg);
    for (;;) {
        ozl_module_message m;
        sup_mbox2_get(&worker->mailbox, &m);
        // Read afresh for each message, so messages still queued for a destroyed module are
        // dropped. The module's memory must stay valid until they are drained, as it is read here.
        ozl_module_handler handler = __atomic_load_n(&m.module->handler, __ATOMIC_ACQUIRE);
        if (handler != nullptr)
            handler(m.first, m.second);
    }
}

} // namespace

// The thread keeps the queue's address as its argument, so the structure must not move or be freed
// before workqueue_destroy.
extern "C" int workqueue_init2(workqueue *queue, int32_t priority, const char *name)
{
    return start_worker(&queue->mailbox, sizeof(workqueue_job), WORKQUEUE_JOBS, &queue->worker,
                        &queue->worker_record, priority, workqueue_loop, queue, name);
}

extern "C" int workqueue_init(workqueue *queue, int32_t priority)
{
    return workqueue_init2(queue, priority, "workqueue");
}

// Blocks while WORKQUEUE_JOBS jobs are waiting; a job that posts to its own full queue would wait
// forever. What arg points to must live until the job has run.
extern "C" int workqueue_post(workqueue *queue, workqueue_fn fn, void *arg)
{
    const workqueue_job job = {fn, arg};
    sup_mbox2_put(&queue->mailbox, &job);
    return 0;
}

extern "C" int workqueue_destroy(workqueue *queue)
{
    workqueue_post(queue, end_worker, nullptr);
    return stop_worker(&queue->mailbox, queue->worker);
}

extern "C" int ozl_module_worker_create(ozl_module_worker *worker, int32_t priority,
                                        const char *name)
{
    return start_worker(&worker->mailbox, sizeof(ozl_module_message), OZL_MODULE_WORKER_MESSAGES,
                        &worker->worker, &worker->worker_record, priority, module_worker_loop,
                        worker, name);
}

extern "C" int ozl_module_worker_destroy(ozl_module_worker *worker)
{
    const ozl_module_message stop = {&stop_module, 0, 0};
    sup_mbox2_put(&worker->mailbox, &stop);
    return stop_worker(&worker->mailbox, worker->worker);
}

// Plain stores, so finish this before the first message is posted to the module.
extern "C" void ozl_module_create(ozl_module *module, ozl_module_handler handler,
                                  ozl_module_worker *worker)
{
    module->worker = worker;
    module->handler = handler;
    module->reserved = 0;
}

extern "C" int ozl_module_post(ozl_module *module, uint32_t first, uint32_t second)
{
    const ozl_module_message m = {module, first, second};
    sup_mbox2_put(&module->worker->mailbox, &m);
    return 0;
}

// Doesn't wait for the worker: a handler it has already loaded may still be running, or about to
// run, when this returns.
extern "C" void ozl_module_destroy(ozl_module *module)
{
    __atomic_store_n(&module->handler, nullptr, __ATOMIC_RELEASE);
}
