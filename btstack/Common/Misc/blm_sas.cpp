/*
 * Queues tasks for a pipe and carries them out on its own worker threads, against a peer pipe
 * reached through a link table. A client takes a task from the free ring and queues it; a worker
 * binds it to a link, calls the peer's accept, process and release callbacks and then the pipe's
 * own complete, and the node returns to the free ring. Queue functions take no lock, so the caller
 * must hold the pipe's sleeping lock. Workers sleep with that lock alone and bind or release with
 * both the shared and the thread lock held.
 */
#include "blm_sas.h"

#include "azurn_assert.h"
#include "ozl/ozl_assert.h"
#include "ozl/sup_thread.h"
#include "ozl/sup_time.h"

#include <stdlib.h>
#include <string.h>

/* Internal consistency only: a broken list or link table ends the process. */
#define SAS_ASSERT(cond, text)                                                                     \
    do {                                                                                           \
        if (!(cond))                                                                               \
            ozl_assert(text, __FILE__, __LINE__, __func__);                                        \
    } while (0)

/* A pool task with the links of the exec and free rings behind it. Outside the anonymous
   namespace, as a member of the pipe, whose type the header declares. */
struct SasNode {
    // Must stay the first member: node_of turns a task pointer straight back into its node by a
    // cast.
    BLM_SAS_TASK_T task;
    SasNode *prev;
    SasNode *next;
};

namespace
{

// Bounds how long take_both stays polite: at most 20 failed tries, each followed by a wait with a
// deadline of now + 1, and then it blocks on the lock.
constexpr int kLockTries = 20;
constexpr int64_t kGiveWayMs = 1;

} // namespace

const BLM_SAS_TASK_T BLM_SAS_TASK_EMPTY = {};

struct BLM_SAS_PIPE_T {
    BLM_SAS_CONFIG_T config;
    BLM_SAS_OPS_T ops;
    BLM_SAS_SDP_T sdp;
    // Only the first config.threadcount handles are valid; BLM_SAS_pipeInit lowers that count to
    // the threads that really started.
    sup_thread_handle *threadpool;
    sup_thread *threads;
    // Workers inside their main loop. BLM_SAS_pipeDestroy waits for 0 before it frees the pipe. A
    // thread that has been created but has not yet taken its lock is not counted.
    uint32_t running;
    // IDLE means that no task is ready, not that the exec ring is empty: parked tasks may still be
    // on it. WAITING tells a release that work tasks may be parked behind a busy link.
    uint32_t threadflags;
    // Bound to the sleeping lock and shared by sleeping workers and a waiting destroy.
    sup_cond cond;
    SasNode *taskpool;
    // Both rings are circular, and the pointer names the oldest node, or is null when the ring is
    // empty. A node handed to the client or being processed is on neither.
    SasNode *execlist;
    SasNode *freelist;
    // An entry with a task but no dest is a link still being opened. With a dest it is
    // established, and its task is then the work occupying it. All zero is a free entry.
    BLM_SAS_LINK_T *linktable;
};

namespace
{

SasNode *node_of(BLM_SAS_TASK_T *task)
{
    return reinterpret_cast<SasNode *>(task);
}

// The tail is found as head->prev, so appending takes constant time and tasks keep their order of
// arrival. A lone node points to itself both ways.
void ring_push_tail(SasNode **head, SasNode *n)
{
    if (*head == nullptr) {
        n->prev = n->next = n;
        *head = n;
        return;
    }
    SasNode *tail = (*head)->prev;
    n->prev = tail;
    n->next = *head;
    tail->next = n;
    (*head)->prev = n;
}

// The node must be on this very ring, as nothing checks it here. Removing the head moves it to the
// next oldest node.
void ring_remove(SasNode **head, SasNode *n)
{
    if (n->next == n)
        *head = nullptr;
    else {
        n->prev->next = n->next;
        n->next->prev = n->prev;
        if (*head == n)
            *head = n->next;
    }
    n->prev = n->next = nullptr;
}

bool ring_holds(SasNode *head, const SasNode *n)
{
    // The ring has no null end, so the walk stops when the next node is the head again. An empty
    // ring skips the loop.
    for (SasNode *p = head; p != nullptr; p = p->next == head ? nullptr : p->next)
        if (p == n)
            return true;
    return false;
}

// Wipes the task before listing it, so its pointer and contents are dead for the client and the
// callbacks from here on. The node must already be off the exec ring.
void give_back(BLM_SAS_PIPE_T *pipe, SasNode *n)
{
    n->task = BLM_SAS_TASK_EMPTY;
    ring_push_tail(&pipe->freelist, n);
}

// The mutex behind pipe->cond: the shared lock for an upstream pipe, the thread lock otherwise.
// Waiting on the condition needs exactly this one held.
sup_mutex *sleeping_lock(BLM_SAS_PIPE_T *pipe)
{
    return pipe->config.upstream != 0 ? pipe->sdp.psdp : pipe->sdp.threadlock;
}

/* The matching link (idx == id with a dest or a task), scanning from the last entry; the
 * candidate is the first fully zero entry for an open, the default link for the others. */
int32_t find_link(BLM_SAS_PIPE_T *pipe, uint32_t id, uint32_t method, int32_t *candidate)
{
    *candidate = -1;
    // With four empty entries an open of id 5 finds no match and gets candidate 3; once that is
    // taken, an open of id 9 gets 2. Work for an unknown id 7 gets the entry with idx 0 and a
    // dest, if there is one.
    for (int32_t j = static_cast<int32_t>(pipe->config.linkcount) - 1; j >= 0; --j) {
        const BLM_SAS_LINK_T &l = pipe->linktable[j];
        // The dest or task test matters for id 0, which would otherwise match every free entry.
        if (l.idx == id && (l.dest != nullptr || l.task != nullptr))
            return j;
        if (*candidate >= 0)
            continue;
        const bool zero = l.idx == 0 && l.dest == nullptr && l.task == nullptr;
        const bool fallback = l.idx == 0 && l.dest != nullptr;
        if (method == BLM_SAS_M_OPEN ? zero : fallback)
            *candidate = j;
    }
    return -1;
}

// The node leaves the ring before the abort callback runs and is wiped only afterwards, so the
// callback can still read the task. The closing check covers both a failing callback and a task
// that was not queued.
void task_abort(BLM_SAS_PIPE_T *pipe, BLM_SAS_TASK_T *task)
{
    SasNode *n = node_of(task);
    int32_t ret = BLM_SAS_E_NOTQUEUED;
    if (ring_holds(pipe->execlist, n)) {
        ring_remove(&pipe->execlist, n);
        ret = pipe->ops.abort(task, BLM_SAS_E_ABORTED);
        give_back(pipe, n);
    }
    SAS_ASSERT(BLM_SAS_E_SUCCESS <= ret, "BLM_SAS_E_SUCCESS <= ret");
}

void abort_others(BLM_SAS_PIPE_T *pipe, const BLM_SAS_TASK_T *task)
{
    // Each abort unlinks the current node and clears its links, so the walk cannot go on from it
    // and starts again at the head. It ends with a pass that finds no other task of this id.
    for (bool again = true; again;) {
        again = false;
        for (SasNode *p = pipe->execlist; p != nullptr;
             p = p->next == pipe->execlist ? nullptr : p->next) {
            if (&p->task != task && p->task.id == task->id) {
                task_abort(pipe, &p->task);
                again = true;
                break;
            }
        }
    }
}

// Rebuilds both flags from the table after entries were cleared. One established link is enough to
// remove NOLINK, and one open still waiting for its destination sets QLINK.
void recompute_link_flags(BLM_SAS_PIPE_T *pipe)
{
    pipe->threadflags |= BLM_SAS_S_NOLINK;
    pipe->threadflags &= ~static_cast<uint32_t>(BLM_SAS_S_QLINK);
    for (uint32_t j = 0; j < pipe->config.linkcount; ++j) {
        const BLM_SAS_LINK_T &l = pipe->linktable[j];
        if (l.dest != nullptr)
            pipe->threadflags &= ~static_cast<uint32_t>(BLM_SAS_S_NOLINK);
        else if (l.task != nullptr)
            pipe->threadflags |= BLM_SAS_S_QLINK;
    }
}

// PROCESS without ACTIVE on a queued task means that it waits for a busy link. first_ready passes
// over it until BLM_SAS_taskRelease makes it active again.
void park(BLM_SAS_PIPE_T *pipe, BLM_SAS_TASK_T *task)
{
    task->flags &= ~static_cast<uint32_t>(BLM_SAS_F_ACTIVE);
    task->flags |= BLM_SAS_F_PROCESS;
    pipe->threadflags |= BLM_SAS_S_WAITING;
}

// A task the peer refused keeps ACTIVE. An accepted one gets the flag pair that serve checks
// before processing.
void mark_bound(BLM_SAS_TASK_T *task, int32_t accepted)
{
    if (accepted < 0)
        return;
    task->flags |= BLM_SAS_F_PROCESS;
    task->flags &= ~static_cast<uint32_t>(BLM_SAS_F_ACTIVE);
}

/* Opens parked on the destination towards this pipe (or still without one) retry now. */
void wake_parked_opens(BLM_SAS_PIPE_T *pipe, BLM_SAS_PIPE_T *dest)
{
    // If A queued an open towards B before B existed, that open is parked in A's table. When B
    // later opens A, this finds and reactivates it. An open whose destination is still missing
    // wakes too and simply parks again in bind_open.
    for (uint32_t j = 0; j < dest->config.linkcount; ++j) {
        BLM_SAS_LINK_T &l = dest->linktable[j];
        const bool towards = l.dest == nullptr || *l.dest == pipe;
        if (towards && l.task != nullptr && l.task->method == BLM_SAS_M_OPEN) {
            l.task->flags |= BLM_SAS_F_ACTIVE;
            l.task->flags &= ~static_cast<uint32_t>(BLM_SAS_F_WAITLINK);
        }
    }
    dest->threadflags &= ~static_cast<uint32_t>(BLM_SAS_S_IDLE);
    AZURN_CHECK_CALL(sup_cond_signal(&dest->cond));
}

/* The entry of a link open or close, which must name the destination's location; missing
 * when there is none. */
int32_t link_entry(BLM_SAS_PIPE_T *pipe, const BLM_SAS_TASK_T *task, int32_t missing)
{
    if (task->dest == nullptr)
        return BLM_SAS_E_PARAM;
    int32_t candidate;
    const int32_t j = find_link(pipe, task->id, task->method, &candidate);
    return j >= 0 ? j : missing;
}

int32_t bind_open(BLM_SAS_PIPE_T *pipe, BLM_SAS_TASK_T *task, BLM_SAS_PIPE_T **dest)
{
    const int32_t j = link_entry(pipe, task, BLM_SAS_E_NORESERVE);
    if (j < 0)
        return j;
    BLM_SAS_LINK_T &l = pipe->linktable[j];
    // The task holds the address of the destination pointer, not the pipe itself. While that
    // pointer is null the open stays on the exec ring, inactive, and its reserved entry keeps
    // pointing to it.
    if (*task->dest == nullptr) {
        l.task = task;
        task->flags &= ~static_cast<uint32_t>(BLM_SAS_F_ACTIVE);
        task->flags |= BLM_SAS_F_WAITLINK;
        pipe->threadflags |= BLM_SAS_S_QLINK;
        return BLM_SAS_B_PARKED;
    }
    *dest = *task->dest;
    wake_parked_opens(pipe, *dest);
    // The address is stored, so later work reads the pointer afresh and notices when the
    // destination has been set to null.
    l.dest = task->dest;
    // An open does not occupy its link, so work can bind to it from now on.
    l.task = nullptr;
    pipe->threadflags &= ~static_cast<uint32_t>(BLM_SAS_S_NOLINK);
    const int32_t accepted = (*dest)->ops.accept(task, 0);
    mark_bound(task, accepted);
    return accepted;
}

int32_t bind_close(BLM_SAS_PIPE_T *pipe, BLM_SAS_TASK_T *task, BLM_SAS_PIPE_T **dest)
{
    const int32_t j = link_entry(pipe, task, BLM_SAS_E_NOLINK);
    if (j < 0)
        return j;
    BLM_SAS_LINK_T &l = pipe->linktable[j];
    int32_t result = BLM_SAS_E_NOLINK;
    if (l.dest == task->dest) {
        // If the destination is already gone there is nobody to accept the close; the entry is
        // still cleared and the close counts as done.
        result = 1;
        if (*task->dest != nullptr) {
            *dest = *task->dest;
            result = (*dest)->ops.accept(task, 0);
            mark_bound(task, result);
        }
        l = BLM_SAS_LINK_T{};
    } else if (l.dest == nullptr) {
        SAS_ASSERT((pipe->threadflags & BLM_SAS_S_QLINK) != 0,
                   "(0 != ((pipe)->threadflags & BLM_SAS_S_QLINK))");
        // The link was still waiting to open. The entry is cleared before the waiting open is
        // aborted, so the table never points to a recycled task. The result stays NOLINK, and
        // serve then aborts the close as well.
        BLM_SAS_TASK_T *waiting = l.task;
        l = BLM_SAS_LINK_T{};
        task_abort(pipe, waiting);
    }
    recompute_link_flags(pipe);
    return result;
}

int32_t bind_abort(BLM_SAS_PIPE_T *pipe, BLM_SAS_TASK_T *task, BLM_SAS_PIPE_T **dest)
{
    // Tasks queued under the same id go back to the client first, so none is left to bind once the
    // link is cleared.
    abort_others(pipe, task);
    int32_t candidate;
    const int32_t j = find_link(pipe, task->id, BLM_SAS_M_ABORT, &candidate);
    int32_t result = BLM_SAS_E_NOLINK;
    if (j >= 0) {
        BLM_SAS_LINK_T &l = pipe->linktable[j];
        if (l.dest != nullptr)
            *dest = *l.dest;
        l = BLM_SAS_LINK_T{};
        result = 1;
    }
    recompute_link_flags(pipe);
    return result;
}

int32_t bind_work(BLM_SAS_PIPE_T *pipe, BLM_SAS_TASK_T *task, BLM_SAS_PIPE_T **dest)
{
    int32_t candidate;
    int32_t j = find_link(pipe, task->id, task->method, &candidate);
    if (j < 0)
        j = candidate;
    /* A destination pipe that is gone has nothing to accept with. */
    if (j < 0 || pipe->linktable[j].dest == nullptr || *pipe->linktable[j].dest == nullptr)
        return BLM_SAS_E_NOLINK;
    BLM_SAS_LINK_T &l = pipe->linktable[j];
    // A named link carries one work task at a time; a second one waits here for its release.
    if (l.task != nullptr && l.task != task) {
        park(pipe, task);
        return BLM_SAS_B_PARKED;
    }
    *dest = *l.dest;
    const int32_t accepted = (*dest)->ops.accept(task, 0);
    mark_bound(task, accepted);
    // Work that fell back to the default link does not occupy it, so tasks with ids 7 and 8 may
    // both run over it at once. A named link stays busy until BLM_SAS_taskRelease clears it.
    if (accepted >= 0 && l.idx != 0)
        l.task = task;
    return accepted;
}

/* Binds a ready task (both locks held): BLM_SAS_B_*, negative when it cannot be bound. */
int32_t BLM_SAS_taskLock(BLM_SAS_PIPE_T *pipe, BLM_SAS_TASK_T *task, BLM_SAS_PIPE_T **dest)
{
    *dest = nullptr;
    switch (task->method) {
    case BLM_SAS_M_OPEN:
        return bind_open(pipe, task, dest);
    case BLM_SAS_M_CLOSE:
        return bind_close(pipe, task, dest);
    case BLM_SAS_M_ABORT:
        return bind_abort(pipe, task, dest);
    case BLM_SAS_M_SC:
    case BLM_SAS_M_WORK:
        return bind_work(pipe, task, dest);
    default:
        return BLM_SAS_E_PARAM;
    }
}

void BLM_SAS_taskRelease(BLM_SAS_PIPE_T *pipe, BLM_SAS_TASK_T *task, BLM_SAS_PIPE_T *dest,
                         int32_t result)
{
    BLM_SAS_LINK_T *freed = nullptr;
    // Looks for the link this task occupied. Opens, closes and work on the default link find none,
    // and the peer's release callback then gets NOTFOUND instead of SUCCESS.
    for (uint32_t j = 0; j < pipe->config.linkcount && freed == nullptr; ++j) {
        BLM_SAS_LINK_T &l = pipe->linktable[j];
        if (l.task != task)
            continue;
        SAS_ASSERT(dest == *(l.dest), "dest == *(link->dest)");
        l.task = nullptr;
        freed = &l;
    }
    if (dest != nullptr)
        dest->ops.release(task, freed != nullptr ? BLM_SAS_E_SUCCESS : BLM_SAS_E_NOTFOUND);
    // Both locks are held during the complete callback, and the task is wiped right after it, so
    // the client must copy what it needs.
    pipe->ops.complete(task, result);
    give_back(pipe, node_of(task));
    if (freed == nullptr || (pipe->threadflags & BLM_SAS_S_WAITING) == 0)
        return;
    // Cleared first and set again below if tasks for other links remain parked. With tasks of ids
    // 5, 5 and 9 parked and link 5 freed, both fives become active and the nine keeps the flag.
    // The first five then takes the link and the second parks again.
    pipe->threadflags &= ~static_cast<uint32_t>(BLM_SAS_S_WAITING);
    for (SasNode *p = pipe->execlist; p != nullptr;
         p = p->next == pipe->execlist ? nullptr : p->next) {
        if ((p->task.flags & BLM_SAS_F_PROCESS) == 0)
            continue;
        if (p->task.id == freed->idx) {
            p->task.flags &= ~static_cast<uint32_t>(BLM_SAS_F_PROCESS);
            p->task.flags |= BLM_SAS_F_ACTIVE;
        } else {
            pipe->threadflags |= BLM_SAS_S_WAITING;
        }
    }
}

// Takes the oldest active task, so a parked one does not hold up those queued behind it.
SasNode *first_ready(BLM_SAS_PIPE_T *pipe)
{
    for (SasNode *p = pipe->execlist; p != nullptr;
         p = p->next == pipe->execlist ? nullptr : p->next)
        if ((p->task.flags & BLM_SAS_F_ACTIVE) != 0)
            return p;
    return nullptr;
}

/* The locks a worker holds, so that it takes them in order and gives each back once. */
struct Held {
    // The two flags below record what this thread holds. Locking or unlocking past these methods
    // makes them wrong, except where worker sets the flag by hand.
    BLM_SAS_PIPE_T *pipe;
    bool shared = false;
    bool thread = false;

    void take_shared()
    {
        if (!shared)
            AZURN_CHECK_CALL(sup_mutex_lock(pipe->sdp.psdp));
        shared = true;
    }
    void drop_shared()
    {
        if (shared)
            AZURN_CHECK_CALL(sup_mutex_unlock(pipe->sdp.psdp));
        shared = false;
    }
    void drop_thread()
    {
        if (thread)
            AZURN_CHECK_CALL(sup_mutex_unlock(pipe->sdp.threadlock));
        thread = false;
    }
    /* The shared lock first, then the thread lock: tried, giving way to the other direction
     * between tries, before blocking on it. */
    void take_both()
    {
        // A worker holding only the thread lock must let it go before asking for the shared one.
        // Otherwise two threads taking the locks in opposite order could block each other for
        // good.
        drop_thread();
        take_shared();
        for (int i = 0; i < kLockTries && !thread; ++i) {
            if (sup_mutex_trylock(pipe->sdp.threadlock) == 0) {
                thread = true;
                break;
            }
            // A signal on wakeup ends this wait early; that is why workers signal it whenever they
            // drop locks or go to sleep.
            sup_cond_timedwait(pipe->sdp.wakeup,
                               static_cast<uint64_t>(sup_time_current() + kGiveWayMs));
        }
        if (!thread)
            AZURN_CHECK_CALL(sup_mutex_lock(pipe->sdp.threadlock));
        thread = true;
    }
    /* Back to the sleeping lock only. */
    void keep_sleeping_lock()
    {
        if (pipe->config.upstream != 0) {
            drop_thread();
            AZURN_CHECK_CALL(sup_cond_signal(pipe->sdp.wakeup));
        } else {
            drop_shared();
        }
    }
    /* The lock a task bound with result 0 is processed under. */
    void keep_processing_lock()
    {
        // The reverse of the sleeping lock: an upstream pipe processes under the thread lock, the
        // other direction under the shared one.
        if (pipe->config.upstream != 0)
            drop_shared();
        else
            drop_thread();
    }
};

/* One pass of binding and releasing ready tasks, both locks held; false once none is ready. */
void serve(Held &held)
{
    BLM_SAS_PIPE_T *pipe = held.pipe;
    for (;;) {
        SasNode *n = first_ready(pipe);
        if (n == nullptr) {
            // Set and announced while both locks are held, so no task can be queued between the
            // failed search and the flag.
            pipe->threadflags |= BLM_SAS_S_IDLE;
            /* A destroy waits for the idle pipe on this condition. */
            AZURN_CHECK_CALL(sup_cond_broadcast(&pipe->cond));
            held.keep_sleeping_lock();
            return;
        }
        BLM_SAS_TASK_T *task = &n->task;
        BLM_SAS_PIPE_T *dest = nullptr;
        int32_t result = BLM_SAS_taskLock(pipe, task, &dest);
        if (result == BLM_SAS_B_PARKED) {
            // IDLE stays clear, so the worker comes straight back for the next ready task instead
            // of sleeping.
            held.keep_sleeping_lock();
            return;
        }
        if (result < 0) {
            // The abort callback runs with the sleeping lock alone, unlike complete, which runs
            // under both.
            held.keep_sleeping_lock();
            task_abort(pipe, task);
            return;
        }
        // Off the ring before any lock is dropped, so that an abort or a forced destroy walking
        // the ring meanwhile cannot reach a task in use.
        ring_remove(&pipe->execlist, n);
        if (result != BLM_SAS_B_NOTHING) {
            SAS_ASSERT((task->flags & (BLM_SAS_F_PROCESS | BLM_SAS_F_ACTIVE)) == BLM_SAS_F_PROCESS,
                       "(task->flags & BLM_SAS_F_PROCESS) && !(task->flags & BLM_SAS_F_ACTIVE)");
            if (result == BLM_SAS_B_PROCESS_UNLOCKED) {
                AZURN_CHECK_CALL(sup_cond_signal(pipe->sdp.wakeup));
                held.drop_thread();
                held.drop_shared();
            } else {
                held.keep_processing_lock();
            }
            // The result of processing replaces that of binding and is what complete receives. A
            // task with nothing to process passes on its binding result.
            result = dest->ops.process(task, 0);
            held.take_both();
        }
        BLM_SAS_taskRelease(pipe, task, dest, result);
        AZURN_CHECK_CALL(sup_cond_signal(pipe->sdp.wakeup));
        // The thread lock is given up and taken again here, which leaves the other direction a gap
        // between two tasks.
        if (pipe->config.upstream != 0)
            held.take_both();
    }
}

void worker(void *arg)
{
    auto *pipe = static_cast<BLM_SAS_PIPE_T *>(arg);
    Held held{pipe};
    const bool upstream = pipe->config.upstream != 0;
    if (upstream)
        held.take_shared();
    else {
        AZURN_CHECK_CALL(sup_mutex_lock(pipe->sdp.threadlock));
        held.thread = true;
    }
    ++pipe->running;
    for (;;) {
        // Only the sleeping lock may be held here, since the wait releases just that one; serve
        // returns in this state. The loop also guards against wakeups without work.
        while ((pipe->threadflags & BLM_SAS_S_OPEN) != 0 &&
               (pipe->threadflags & BLM_SAS_S_IDLE) != 0) {
            if (!upstream)
                AZURN_CHECK_CALL(sup_cond_signal(pipe->sdp.wakeup));
            AZURN_CHECK_CALL(sup_cond_wait(&pipe->cond));
        }
        if ((pipe->threadflags & BLM_SAS_S_OPEN) == 0)
            break;
        // Passes the wakeup on, so another sleeping worker can join in while this one is busy
        // processing.
        AZURN_CHECK_CALL(sup_cond_signal(&pipe->cond));
        held.take_both();
        serve(held);
    }
    // Still under the sleeping lock, so a destroy waiting for running to reach 0 cannot miss the
    // change.
    --pipe->running;
    AZURN_CHECK_CALL(sup_cond_broadcast(&pipe->cond));
    held.drop_thread();
    held.drop_shared();
}

// Accepts a half-built pipe, as free ignores null. The condition and the threads must be disposed
// of before.
void free_pipe(BLM_SAS_PIPE_T *pipe)
{
    free(pipe->threadpool);
    free(pipe->threads);
    free(pipe->taskpool);
    free(pipe->linktable);
    free(pipe);
}

bool valid(const BLM_SAS_CONFIG_T *c, const BLM_SAS_SDP_T *s, const BLM_SAS_OPS_T *o)
{
    if (c == nullptr || s == nullptr || o == nullptr)
        return false;
    if (o->accept == nullptr || o->process == nullptr || o->release == nullptr ||
        o->complete == nullptr || o->abort == nullptr)
        return false;
    if (s->psdp == nullptr || s->threadlock == nullptr || s->wakeup == nullptr)
        return false;
    return c->taskcount != 0 && c->threadcount != 0 && c->stacksize != 0 && c->linkcount != 0;
}

/* Queues a link close (abort with force) of the last established link; false when none. */
bool queue_link_end(BLM_SAS_PIPE_T *pipe, int32_t force)
{
    // Fills in the task directly, because BLM_SAS_taskQueue refuses a close once CLOSING is set.
    // Using the entry's own idx and dest makes bind_close match it. The wait_idle that follows
    // wakes a worker.
    int32_t j = static_cast<int32_t>(pipe->config.linkcount) - 1;
    while (j >= 0 && pipe->linktable[j].dest == nullptr)
        --j;
    SasNode *n = pipe->freelist;
    SAS_ASSERT(n != nullptr && 0 <= j, "task && (0 <= j)");
    ring_remove(&pipe->freelist, n);
    n->task.method = force != 0 ? BLM_SAS_M_ABORT : BLM_SAS_M_CLOSE;
    n->task.id = pipe->linktable[j].idx;
    n->task.dest = pipe->linktable[j].dest;
    n->task.flags = BLM_SAS_F_ACTIVE;
    ring_push_tail(&pipe->execlist, n);
    pipe->threadflags &= ~static_cast<uint32_t>(BLM_SAS_S_IDLE);
    return true;
}

void wait_idle(BLM_SAS_PIPE_T **ppipe, BLM_SAS_PIPE_T *pipe, int32_t force)
{
    // With force, each round aborts the head task if it is not parked behind a link. Otherwise it
    // turns the ring by one, so the next round looks at the following task.
    while ((pipe->threadflags & BLM_SAS_S_IDLE) == 0) {
        if (force != 0 && pipe->execlist != nullptr) {
            SasNode *head = pipe->execlist;
            if ((head->task.flags & BLM_SAS_F_PROCESS) == 0)
                task_abort(pipe, &head->task);
            else
                pipe->execlist = head->next;
        }
        AZURN_CHECK_CALL(sup_cond_signal(&pipe->cond));
        AZURN_CHECK_CALL(sup_cond_wait(&pipe->cond));
        SAS_ASSERT(ppipe && (pipe == *ppipe), "ppipe && (pipe == *ppipe)");
    }
}

} // namespace

extern "C" {

BLM_SAS_PIPE_T *BLM_SAS_pipeInit(const BLM_SAS_CONFIG_T *config, const BLM_SAS_SDP_T *sdp,
                                 const BLM_SAS_OPS_T *ops)
{
    if (!valid(config, sdp, ops))
        return nullptr;
    auto *pipe = static_cast<BLM_SAS_PIPE_T *>(calloc(1, sizeof(BLM_SAS_PIPE_T)));
    if (pipe == nullptr)
        return nullptr;
    pipe->threadpool =
        static_cast<sup_thread_handle *>(calloc(config->threadcount, sizeof(sup_thread_handle)));
    pipe->threads = static_cast<sup_thread *>(calloc(config->threadcount, sizeof(sup_thread)));
    pipe->taskpool = static_cast<SasNode *>(calloc(config->taskcount, sizeof(SasNode)));
    pipe->linktable =
        static_cast<BLM_SAS_LINK_T *>(calloc(config->linkcount, sizeof(BLM_SAS_LINK_T)));
    // The allocations are checked together; calloc leaves the failed ones null, which free_pipe
    // accepts.
    if (pipe->threadpool == nullptr || pipe->threads == nullptr || pipe->taskpool == nullptr ||
        pipe->linktable == nullptr) {
        free_pipe(pipe);
        return nullptr;
    }
    pipe->config = *config;
    pipe->ops = *ops;
    pipe->sdp = *sdp;
    for (uint32_t i = 0; i < config->taskcount; ++i)
        give_back(pipe, &pipe->taskpool[i]);
    pipe->threadflags = BLM_SAS_S_NOLINK | BLM_SAS_S_IDLE;
    if (sup_cond_init(&pipe->cond, sleeping_lock(pipe)) != 0) {
        free_pipe(pipe);
        return nullptr;
    }
    // Must come before the threads start, as a worker that finds the pipe not open leaves its loop
    // at once.
    pipe->threadflags |= BLM_SAS_S_OPEN;
    uint32_t created = 0;
    for (uint32_t i = 0; i < config->threadcount; ++i) {
        // A failed thread leaves its slot to the next attempt. If the second of four fails, the
        // other three fill slots 0 to 2 and threadcount becomes 3.
        sup_thread_handle &h = pipe->threadpool[created];
        if (sup_thread_create(&h, &pipe->threads[created], static_cast<int32_t>(config->priority),
                              worker, pipe, config->stacksize, config->name) != 0)
            continue;
        if (sup_thread_resume(h) != 0) {
            sup_thread_delete(h);
            continue;
        }
        ++created;
    }
    pipe->config.threadcount = created;
    // A pipe with fewer threads than asked for still works; only one with none is given up.
    if (created == 0) {
        sup_cond_destroy(&pipe->cond);
        free_pipe(pipe);
        return nullptr;
    }
    return pipe;
}

// The caller must hold the sleeping lock. It is released during the waits and held again on
// return, also after success. Without force, queued tasks are first served; with it, they are
// aborted.
int32_t BLM_SAS_pipeDestroy(BLM_SAS_PIPE_T **ppipe, int32_t force)
{
    if (ppipe == nullptr || *ppipe == nullptr)
        return BLM_SAS_E_PARAM;
    BLM_SAS_PIPE_T *pipe = *ppipe;
    if ((pipe->threadflags & BLM_SAS_S_OPEN) == 0 || (pipe->threadflags & BLM_SAS_S_CLOSING) != 0)
        return BLM_SAS_E_STATE;
    // Marks the pipe before the first wait releases the lock, so a second destroy arriving
    // meanwhile gets a state error.
    pipe->threadflags |= BLM_SAS_S_CLOSING;
    wait_idle(ppipe, pipe, force);
    while ((pipe->threadflags & BLM_SAS_S_NOLINK) == 0 && queue_link_end(pipe, force))
        wait_idle(ppipe, pipe, force);
    /* What is still parked (opens towards a pipe that never came) goes back to its client. */
    while (pipe->execlist != nullptr)
        task_abort(pipe, &pipe->execlist->task);
    memset(pipe->linktable, 0, pipe->config.linkcount * sizeof(BLM_SAS_LINK_T));
    *ppipe = nullptr;
    // Replaces all flags at once: without OPEN the workers leave their loop and new tasks are
    // refused.
    pipe->threadflags = BLM_SAS_S_EXIT;
    AZURN_CHECK_CALL(sup_cond_broadcast(&pipe->cond));
    while (pipe->running != 0)
        AZURN_CHECK_CALL(sup_cond_wait(&pipe->cond));
    SAS_ASSERT(!pipe->execlist && pipe->freelist, "!pipe->execlist && pipe->freelist");
    /* A thread that had not started yet still takes the lock once before it sees the exit. */
    AZURN_CHECK_CALL(sup_mutex_unlock(sleeping_lock(pipe)));
    for (uint32_t i = 0; i < pipe->config.threadcount; ++i)
        sup_thread_delete(pipe->threadpool[i]);
    // Taken again so the caller finds the lock as it left it.
    AZURN_CHECK_CALL(sup_mutex_lock(sleeping_lock(pipe)));
    sup_cond_destroy(&pipe->cond);
    free_pipe(pipe);
    return BLM_SAS_E_SUCCESS;
}

// The node is on neither ring until the client queues or cancels it; a client that does neither
// takes it out of the pool. Null also means that the pool is used up.
BLM_SAS_TASK_T *BLM_SAS_taskAlloc(BLM_SAS_PIPE_T *pipe)
{
    if (pipe == nullptr || (pipe->threadflags & BLM_SAS_S_OPEN) == 0 || pipe->freelist == nullptr)
        return nullptr;
    SasNode *n = pipe->freelist;
    ring_remove(&pipe->freelist, n);
    n->task = BLM_SAS_TASK_EMPTY;
    return &n->task;
}

// Only for a task that was allocated and never queued: the node is not taken off the exec ring,
// and linking it into a second ring would break both.
int32_t BLM_SAS_taskCancel(BLM_SAS_PIPE_T *pipe, BLM_SAS_TASK_T *task)
{
    if (pipe == nullptr || task == nullptr)
        return BLM_SAS_E_PARAM;
    give_back(pipe, node_of(task));
    return BLM_SAS_E_SUCCESS;
}

// On an error the task still belongs to the client, which must cancel it or queue it again.
// Workers pick up tasks with ACTIVE set, so the client sets that flag beforehand.
int32_t BLM_SAS_taskQueue(BLM_SAS_PIPE_T *pipe, BLM_SAS_TASK_T *task)
{
    if (pipe == nullptr || task == nullptr || task->method == 0 || task->flags == 0)
        return BLM_SAS_E_PARAM;
    if ((pipe->threadflags & BLM_SAS_S_OPEN) == 0)
        return BLM_SAS_E_STATE;
    const bool link_method = task->method == BLM_SAS_M_OPEN || task->method == BLM_SAS_M_ABORT;
    if ((pipe->threadflags & BLM_SAS_S_CLOSING) != 0 && !link_method)
        return BLM_SAS_E_STATE;
    int32_t candidate;
    const int32_t j = find_link(pipe, task->id, task->method, &candidate);
    switch (task->method) {
    case BLM_SAS_M_OPEN:
        if (j >= 0)
            return BLM_SAS_E_EXISTS;
        if (candidate < 0)
            return BLM_SAS_E_NOLINKS;
        // Reserves the entry right away, so a second open of the same id is refused before the
        // first has been bound.
        pipe->linktable[candidate] = BLM_SAS_LINK_T{task->id, nullptr, task};
        break;
    case BLM_SAS_M_CLOSE:
        if (j < 0)
            return BLM_SAS_E_NOLINK;
        break;
    case BLM_SAS_M_ABORT:
        // Queued tasks of this id are aborted even when the call then reports that there is no
        // link.
        abort_others(pipe, task);
        if (j < 0)
            return BLM_SAS_E_NOLINK;
        pipe->linktable[j] = BLM_SAS_LINK_T{};
        break;
    case BLM_SAS_M_SC:
    case BLM_SAS_M_WORK: {
        const int32_t k = j >= 0 ? j : candidate;
        // A link whose open has not been bound yet has no dest, so work for it is refused rather
        // than queued.
        if (k < 0 || pipe->linktable[k].dest == nullptr)
            return BLM_SAS_E_NOLINK;
        if (pipe->linktable[k].task != nullptr)
            park(pipe, task);
        break;
    }
    default:
        return BLM_SAS_E_PARAM;
    }
    ring_push_tail(&pipe->execlist, node_of(task));
    // Cleared before the signal, as a woken worker goes back to sleep while IDLE is set.
    pipe->threadflags &= ~static_cast<uint32_t>(BLM_SAS_S_IDLE);
    AZURN_CHECK_CALL(sup_cond_signal(&pipe->cond));
    return BLM_SAS_E_SUCCESS;
}

uint32_t BLM_SAS_pipeFlags(const BLM_SAS_PIPE_T *pipe)
{
    // Reads without locking, so the value is a snapshot unless the caller holds the lock.
    return pipe != nullptr ? pipe->threadflags : 0;
}

} // extern "C"
