// The OBEX job queue and its three workers.
#include "bto_job.h"

#include "azurn_assert.h"
#include "azurn_log.h"
#include "azurn_priorities.h"
#include "blm_list.h"
#include "bto_core.h"
#include "bto_lifecycle.h"
#include "bto_requests.h"
#include "ozl/sup_mutex.h"
#include "ozl/sup_sem.h"
#include "ozl/sup_thread.h"
#include "ozl/supervis.h"

#include <atomic>
#include <stdint.h>
#include <stdio.h>

namespace
{

// The name text before the number is 18 characters, so a one-digit worker index and the closing
// zero fill these 20 bytes exactly. snprintf would cut a second digit off.
constexpr uint32_t kNameSize = 20;
// AddJob pauses incoming data when the free count is below BTO_JOB_PAUSE_BELOW, and ReleaseJob
// resumes it once the count is back at that value. Both sides therefore meet at one threshold with
// no gap between them.
constexpr uint32_t kResumeAbove = BTO_JOB_PAUSE_BELOW - 1; // 4 or fewer jobs outstanding

// The fixed job records of one connection. A record is in the pool, in the shared queue, or held
// by the worker running it. As the pools are separate, a busy connection can't use up another's
// records. While inProgress or blocked is set, GetJob passes over the connection's queued jobs.
struct SlotJobs {
    BTO_JOB records[BTO_JOB_POOL_SIZE];
    BTO_JOB_LIST pool;
    uint8_t inProgress;
    uint8_t blocked;
};

SlotJobs jobs[BTO_MAX_CONN];
// One queue for all connections, in order of arrival. The queue mutex guards it together with the
// pools and flags above.
BTO_JOB_LIST queue;
sup_mutex BtOJobQueueMutex;
// A post means that there may be work, not that a particular job is waiting. Workers search the
// queue after waking and wait again if nothing can run.
sup_sem BtOJobQueueSemaphore;
std::atomic<bool> workerEnabled{false};
bool initialised = false;
sup_thread workers[BTO_JOB_WORKERS];
sup_thread_handle workerHandles[BTO_JOB_WORKERS];
char workerNames[BTO_JOB_WORKERS][kNameSize];

BTO_JOB *job_of(BLM_PNODE *node)
{
    // The cast is valid only while link is the first member of BTO_JOB.
    return reinterpret_cast<BTO_JOB *>(node);
}

void push(BTO_JOB_LIST &list, BTO_JOB *job)
{
    blm_list_push_tail(&list.first, &list.last, &job->link);
    list.count++;
}

void unlink(BTO_JOB_LIST &list, BTO_JOB *job)
{
    blm_list_remove(&list.first, &list.last, &job->link);
    list.count--;
}

// The slot whose pool a record belongs to.
SlotJobs *owner(BTO_JOB *job)
{
    // The record is matched by address rather than by its slot field, which holds BTO_NONE while
    // the record is free.
    for (SlotJobs &s : jobs)
        if (job >= s.records && job < s.records + BTO_JOB_POOL_SIZE)
            return &s;
    return nullptr;
}

void lock()
{
    sup_mutex_lock(&BtOJobQueueMutex);
}

void unlock()
{
    sup_mutex_unlock(&BtOJobQueueMutex);
}

void wake_if_ready(uint16_t slot)
{
    // Called with the queue mutex held. The count covers all connections, so this may post when
    // the slot has nothing queued; the woken worker then finds no job and waits again.
    if (!jobs[slot].inProgress && !jobs[slot].blocked && queue.count != 0)
        sup_sem_post(&BtOJobQueueSemaphore);
}

// A queued job leaves the queue: its packet reference and record go back. Queue mutex held.
void drop(BTO_JOB *job, const char *what)
{
    OZL_LOG(BT_OBEX, SUP_LOG_INFO, "[%02d]: %s Queued Job (t:%d e:%d r:%d p:%p)", job->slot, what,
            job->kind, job->event, job->parameter, static_cast<void *>(job->packet));
    unlink(queue, job);
    if (job->packet != nullptr)
        BtO_PACKET_Free(job->packet);
    BtO_JOB_Free(job);
}

template <typename Selected>
void drop_jobs(uint16_t slot, const char *error, const char *what, Selected selected)
{
    lock();
    for (BLM_PNODE *n = queue.first; n != nullptr;) {
        BTO_JOB *job = job_of(n);
        // The next node is read before the drop, because drop relinks this node into a pool list.
        n = n->next;
        if (job->slot >= BTO_MAX_CONN)
            OZL_LOG(BT_OBEX, SUP_LOG_ERR, error, slot, job->slot);
        else if (job->slot == slot && selected(*job))
            drop(job, what);
    }
    unlock();
}

// Gives null for a slot out of range, which set_flag ignores and read_flag reports as 0.
uint8_t *flag(uint16_t slot, bool blocked, const char *function)
{
    if (!bto_slot_ok(slot, function))
        return nullptr;
    return blocked ? &jobs[slot].blocked : &jobs[slot].inProgress;
}

void set_flag(uint16_t slot, bool blocked, uint8_t value, const char *function)
{
    if (uint8_t *f = flag(slot, blocked, function)) {
        lock();
        *f = value;
        unlock();
    }
}

uint32_t read_flag(uint16_t slot, bool blocked, const char *function)
{
    const uint8_t *f = flag(slot, blocked, function);
    if (f == nullptr)
        return 0;
    lock();
    const uint32_t value = *f;
    unlock();
    return value;
}

// Runs one job for either role: process gives the event of received data, dataParameter the
// parameter it is raised with.
template <typename Notify>
void run_job(BTO_JOB *job, Notify notify, uint32_t (*process)(uint16_t, BTO_PACKET *),
             uint32_t (*dataParameter)(const BTO_PACKET *), uint32_t eventParameter)
{
    const uint16_t slot = job->slot;
    switch (job->kind) {
    case BTO_JOB_ALLOCATED:
        BtO_CONN_ProcessAlloc(slot);
        notify(BTO_EVT_ALLOCATED, 0);
        break;
    case BTO_JOB_EVENT:
        notify(job->event, eventParameter);
        break;
    case BTO_JOB_DATA: {
        // Processing decides which event the received data amounts to. BTO_EVT_NONE means that
        // there is nothing to tell the callback.
        const uint32_t event = process(slot, job->packet);
        if (event != BTO_EVT_NONE)
            notify(event, job->packet != nullptr ? dataParameter(job->packet) : 0);
        break;
    }
    case BTO_JOB_RESEND:
        BtO_CORE_ReSend(slot, job->packet);
        break;
    case BTO_JOB_DISPOSED:
        // The connection is disposed of before the notification. The callback can still be reached
        // because notify uses the copy kept in the job, not the connection's own field.
        BtO_CORE_ProcessDispose(slot);
        notify(BTO_EVT_DISPOSED, 0);
        break;
    default:
        AZURN_CHECK(false, "kind");
    }
}

} // namespace

extern "C" {

uint32_t BtO_JOB_Init(void)
{
    // The mutex and semaphore are created on the first call alone. A later call resets the lists
    // and flags, and leaves before the threads are created.
    if (!initialised) {
        AZURN_CHECK_CALL(sup_mutex_init(&BtOJobQueueMutex, 0));
        AZURN_CHECK_CALL(sup_sem_init(&BtOJobQueueSemaphore, 0));
    }
    lock();
    for (SlotJobs &s : jobs) {
        s.inProgress = s.blocked = 0;
        s.pool = BTO_JOB_LIST{nullptr, nullptr, 0, BTO_JOB_POOL_SIZE};
        for (BTO_JOB &job : s.records) {
            job = BTO_JOB{};
            job.slot = BTO_NONE;
            push(s.pool, &job);
        }
    }
    queue = BTO_JOB_LIST{nullptr, nullptr, 0, BTO_JOB_QUEUE_SIZE};
    unlock();
    // This must come before the workers start, since ThreadMain tests the flag on entry and would
    // end at once.
    BtO_JOB_EnableJobWorker();
    if (initialised)
        return 1;
    for (uint32_t i = 0; i < BTO_JOB_WORKERS; i++) {
        snprintf(workerNames[i], kNameSize, "Azurn_Obex_Worker-%d", static_cast<int>(i));
        const int res =
            sup_thread_create(&workerHandles[i], &workers[i], BTPriorities[0], BtO_JOB_ThreadMain,
                              reinterpret_cast<void *>(static_cast<uintptr_t>(i)),
                              BTO_JOB_STACK_SIZE, workerNames[i]);
        // A worker that could not be created keeps a null handle, which ThreadDelete skips.
        if (AZURN_CHECK(res == 0, "ENOERR == res"))
            sup_thread_resume(workerHandles[i]);
        else
            workerHandles[i] = nullptr;
    }
    initialised = true;
    return 1;
}

void BtO_JOB_AddJob(uint16_t slot, BTO_PACKET *packet, uint32_t kind, uint32_t event,
                    uint16_t parameter)
{
    if (!bto_slot_ok(slot, __func__))
        return;
    lock();
    BTO_JOB *job = BtO_JOB_Allocate(slot);
    if (job == nullptr) {
        OZL_LOG(BT_OBEX, SUP_LOG_ERR, "[%02d]: JOBS: Could not add a job (Allocation Failed)",
                slot);
    } else {
        const BTO_CONN &c = BtOConn[slot];
        job->slot = slot;
        job->kind = kind;
        job->packet = packet;
        job->event = event;
        job->parameter = parameter;
        // Role, callbacks and user data are copied now, so the job is delivered as the connection
        // stood when it was queued, even if the connection changes before a worker gets to it.
        job->role = c.role;
        job->clientCb = c.clientCb;
        // An index outside the binding table gives a null callback, which NotifyServer logs
        // instead of calling.
        job->serverCb =
            c.bindingIndex < BTO_MAX_UL ? BtOULBindings[c.bindingIndex].callback : nullptr;
        job->userData = c.context;
        // The queued job holds its own packet reference, given back by ReleaseJob after the run or
        // by drop if the job never runs.
        if (packet != nullptr)
            BtO_PACKET_Lock(packet);
        BLM_Node_CheckUnlinked(&job->link);
        push(queue, job);
        // If the slot is busy or blocked no worker could take the job, so the post is left to
        // ReleaseJob or UnBlockRateControl.
        if (!jobs[slot].inProgress && !jobs[slot].blocked)
            sup_sem_post(&BtOJobQueueSemaphore);
    }
    // Measured under the mutex but acted on after unlocking, so the core is not called with the
    // queue locked. It is also checked when allocation failed.
    const bool pause = jobs[slot].pool.count < BTO_JOB_PAUSE_BELOW;
    unlock();
    if (pause)
        BtO_CORE_PauseIncomingDataFlow(slot);
}

// Drops queued data, resends and events 2 to 18. Allocation and disposal jobs stay, as do events
// outside that range: event 18 goes, event 19 is kept. A job already taken by a worker is no
// longer in the queue and is not affected.
void BtO_JOB_FlushObexTraffic(uint16_t slot)
{
    drop_jobs(slot, "[%02d]: Flush Job Error: job exists with incorrect ObexConnId (%d)",
              "Flushing", [](const BTO_JOB &job) {
                  return job.kind == BTO_JOB_DATA || job.kind == BTO_JOB_RESEND ||
                         (job.kind == BTO_JOB_EVENT && job.event >= 2 && job.event <= 18);
              });
}

void BtO_JOB_ClearJobs(uint16_t slot)
{
    drop_jobs(slot, "[%02d]: Clear Job Error: job exists with incorrect ObexConnId (%d)",
              "Dropping", [](const BTO_JOB &) { return true; });
}

void BtO_JOB_Reset(uint16_t slot)
{
    if (!bto_slot_ok(slot, __func__))
        return;
    // The old jobs go before the flags are cleared, so that no worker picks one up when the slot
    // becomes ready.
    BtO_JOB_ClearJobs(slot);
    lock();
    jobs[slot].blocked = jobs[slot].inProgress = 0;
    unlock();
}

// Jobs can still be added while the slot is blocked; they stay in the queue. One that is already
// running carries on.
void BtO_JOB_BlockRateControl(uint16_t slot)
{
    set_flag(slot, true, 1, __func__);
}

// Unlike ClearBlocked, which just stores the flag, this also wakes a worker for jobs that piled up
// meanwhile.
void BtO_JOB_UnBlockRateControl(uint16_t slot)
{
    if (!bto_slot_ok(slot, __func__))
        return;
    lock();
    jobs[slot].blocked = 0;
    wake_if_ready(slot);
    unlock();
}

uint32_t BtO_JOB_IsInProgress(uint16_t slot)
{
    return read_flag(slot, false, __func__);
}

void BtO_JOB_SetInProgress(uint16_t slot)
{
    set_flag(slot, false, 1, __func__);
}

void BtO_JOB_ClearInProgress(uint16_t slot)
{
    set_flag(slot, false, 0, __func__);
}

uint32_t BtO_JOB_IsBlocked(uint16_t slot)
{
    return read_flag(slot, true, __func__);
}

void BtO_JOB_SetBlocked(uint16_t slot)
{
    set_flag(slot, true, 1, __func__);
}

void BtO_JOB_ClearBlocked(uint16_t slot)
{
    set_flag(slot, true, 0, __func__);
}

// Takes no lock itself, so the caller must hold the queue mutex, as AddJob does. The record may
// carry fields from its last use, and AddJob sets them all. Null means that the pool is empty.
BTO_JOB *BtO_JOB_Allocate(uint16_t slot)
{
    if (!bto_slot_ok(slot, __func__))
        return nullptr;
    BTO_JOB_LIST &pool = jobs[slot].pool;
    BLM_PNODE *n = blm_list_pop_head(&pool.first, &pool.last);
    if (n == nullptr)
        return nullptr;
    pool.count--;
    return job_of(n);
}

// The caller holds the queue mutex. The record returns to the pool found from its address, and a
// pointer outside all pools is refused.
void BtO_JOB_Free(BTO_JOB *job)
{
    SlotJobs *s = job != nullptr ? owner(job) : nullptr;
    if (!AZURN_CHECK(s != nullptr, "job"))
        return;
    job->slot = BTO_NONE;
    job->packet = nullptr;
    push(s->pool, job);
}

// Takes the oldest job whose slot is neither busy nor blocked. With A1, A2, B1 queued, one worker
// takes A1 and the next takes B1, while A2 waits for A1 to be released.
uint32_t BtO_JOB_GetJob(BTO_JOB **job)
{
    *job = nullptr;
    lock();
    for (BLM_PNODE *n = queue.first; n != nullptr; n = n->next) {
        BTO_JOB *j = job_of(n);
        if (j->slot < BTO_MAX_CONN && !jobs[j->slot].inProgress && !jobs[j->slot].blocked) {
            // Set in the same locked section as the search, so two workers can't take jobs of one
            // slot together and its jobs keep their order.
            jobs[j->slot].inProgress = 1;
            unlink(queue, j);
            *job = j;
            break;
        }
    }
    unlock();
    return *job != nullptr ? 1 : 0;
}

void BtO_JOB_ReleaseJob(BTO_JOB *job)
{
    if (!AZURN_CHECK(job != nullptr, "job"))
        return;
    if (job->packet != nullptr) {
        BtO_PACKET_Free(job->packet);
        job->packet = nullptr;
    }
    // Read before the record is freed, because BtO_JOB_Free overwrites the slot with BTO_NONE.
    const uint16_t slot = job->slot;
    if (slot >= BTO_MAX_CONN) {
        OZL_LOG(BT_OBEX, SUP_LOG_ERR,
                "[%02d]: Release Job Error: job with incorrect ObexConnId (%d)", slot, slot);
        return;
    }
    lock();
    BtO_JOB_Free(job);
    // The flag must be cleared before wake_if_ready, which posts nothing for a slot still in
    // progress.
    jobs[slot].inProgress = 0;
    wake_if_ready(slot);
    const bool resume = jobs[slot].pool.count > kResumeAbove;
    unlock();
    if (resume)
        BtO_CORE_ResumeIncomingDataFlow(slot);
}

void BtO_JOB_WaitForJob(void)
{
    sup_sem_wait(&BtOJobQueueSemaphore);
}

void BtO_JOB_EnableJobWorker(void)
{
    workerEnabled = true;
}

void BtO_JOB_DisableJobWorker(void)
{
    workerEnabled = false;
}

void BtO_JOB_ThreadMain(void *)
{
    while (workerEnabled) {
        BtO_JOB_WaitForJob();
        BTO_JOB *job = nullptr;
        // The flag is tested again after the wait, because ThreadExit posts just to wake the
        // workers.
        if (!workerEnabled || !BtO_JOB_GetJob(&job))
            continue;
        // Held across both processing and release, so the workers run jobs one at a time. The
        // queue mutex is not held here, which lets a callback add jobs.
        sup_k7mutex_lock();
        BtO_JOB_ProcessJob(job);
        BtO_JOB_ReleaseJob(job);
        sup_k7mutex_unlock();
    }
    sup_thread_exit();
}

// The flag is cleared first, then one post per worker ends their waits so that they see it. This
// does not wait for the threads to finish.
void BtO_JOB_ThreadExit(void)
{
    BtO_JOB_DisableJobWorker();
    if (!initialised)
        return;
    for (uint32_t i = 0; i < BTO_JOB_WORKERS; i++)
        sup_sem_post(&BtOJobQueueSemaphore);
}

void BtO_JOB_ThreadDelete(void)
{
    for (sup_thread_handle &h : workerHandles)
        if (h != nullptr) {
            sup_thread_delete(h);
            // Cleared so that a second call does not delete the same thread again.
            h = nullptr;
        }
}

// Goes by the role stored in the job, not the connection's present one.
void BtO_JOB_ProcessJob(BTO_JOB *job)
{
    if (job->role == BTO_ROLE_CLIENT)
        BtO_JOB_ProcessClientJob(job);
    else if (job->role == BTO_ROLE_SERVER)
        BtO_JOB_ProcessServerJob(job);
    else
        AZURN_CHECK(false, "role");
}

void BtO_JOB_ProcessClientJob(BTO_JOB *job)
{
    run_job(
        job,
        [job](uint32_t event, uint32_t parameter) {
            BtO_EVENT_NotifyClient(job->slot, event, job->packet, parameter, job->clientCb,
                                   job->userData);
        },
        BtO_CORE_ProcessData_Client,
        [](const BTO_PACKET *p) -> uint32_t { return p->responseCode; }, job->parameter);
}

// Server callbacks get a one-byte parameter, for data and plain events alike: 0x1234 is passed on
// as 0x34. The client side passes its values uncut.
void BtO_JOB_ProcessServerJob(BTO_JOB *job)
{
    run_job(
        job,
        [job](uint32_t event, uint32_t parameter) {
            BtO_EVENT_NotifyServer(job->slot, event, job->packet, static_cast<uint16_t>(parameter),
                                   job->serverCb, job->userData);
        },
        BtO_CORE_ProcessData_Server,
        [](const BTO_PACKET *p) -> uint32_t { return p->requestParameter & 0xFFu; },
        job->parameter & 0xFFu);
}

void BtO_JOB_Debug(void) {}

void BtO_EVENT_NotifyClient(uint16_t slot, uint32_t event, BTO_PACKET *packet, uint32_t parameter,
                            BtO_ClientCallback callback, uint32_t userData)
{
    if (!bto_slot_ok(slot, __func__))
        return;
    if (callback == nullptr) {
        OZL_LOG(BT_OBEX, SUP_LOG_ERR, "[%02d]: Can not notify Client, No callback", slot);
        return;
    }
    // The callback sees the public connection id, which is the slot plus BTO_CONN_ID_BASE, not the
    // table index.
    callback(static_cast<uint16_t>(BTO_CONN_ID_BASE + slot), event, packet, parameter, userData);
}

void BtO_EVENT_NotifyServer(uint16_t slot, uint32_t event, BTO_PACKET *packet, uint16_t parameter,
                            BtO_ServerCallback callback, uint32_t userData)
{
    if (!bto_slot_ok(slot, __func__))
        return;
    if (callback == nullptr) {
        OZL_LOG(BT_OBEX, SUP_LOG_ERR, "[%02d]: Can not notify Server, No callback", slot);
        return;
    }
    callback(static_cast<uint16_t>(BTO_CONN_ID_BASE + slot), event, packet, parameter, userData);
}

} // extern "C"
