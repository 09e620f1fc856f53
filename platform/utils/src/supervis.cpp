/*
 * Runs up to 32 modules from a fixed slot table and carries their messages in one ring per module
 * that is not hosted. A post takes a token from the process-wide pool, writes the ring under its
 * lock, then posts the ring's semaphore. The dispatcher waits on that semaphore, takes the head
 * under the lock, calls the handler with the lock released and then returns the pool token.
 * Whoever removes a message undelivered returns its token too. sup_init must come first, because
 * it builds the free list, the pool and the K7 mutex.
 */
#include "ozl/supervis.h"

#include "ozl/ozl_assert.h"
#include "ozl/ozl_log.h"
#include "ozl/ozl_log_dyn.h"
#include "ozl/sup_thread_wtd.h"

#include <cstdlib>
#include <cstring>

OZL_LOG_DYN_DEFINE(POS_U)

#if UINTPTR_MAX == 0xffffffff
static_assert(sizeof(SUP_MODULE_DESC) == 20, "five words on the board");
static_assert(sizeof(SUP_TASKINFO) == 32, "eight words on the board");
static_assert(sizeof(SUP_MESSAGE) == 12, "three words");
#endif

extern "C" {
// The array index is the module id. The next field alone tells a slot's state: the marker when in
// use, otherwise a free-list link or null.
SUP_TASKINFO sup_tasks[SUP_MAX_TASKS];
// Last in, first out: the id of a module just destroyed is the first to be given out again.
SUP_TASKINFO *sup_free_tasks;
uint32_t sup_tasks_count;
sup_mutex sup_k7mutex;
sup_thread_handle sup_k7mutex_owner;
// Starts at 60, the size of a ring. A message in a ring always holds a token, so no ring can
// overflow and posting needs no check for a full one. The modules share the tokens, so a backlog
// in one can make posts to the others fail.
sup_sem sup_msg_pool;
}

namespace
{

// Whether the calling thread holds the K7 mutex. The owner record cannot tell: every thread
// without a platform record (the main thread, the timer thread) has the same null record.
thread_local bool k7_held_here = false;

const char in_use_text[] = "task < 32 && taskinfo->next == ((SUP_TASKINFO *)-1)";

// The range test comes first, so an id above 31 never indexes the table.
bool in_use(uint32_t id)
{
    return id < SUP_MAX_TASKS && sup_tasks[id].next == SUP_TASK_IN_USE;
}

// Wraps a position that is not negative: head 58 with 5 messages puts the next one at 63 % 60 = 3.
int ring_index(int32_t at)
{
    return at % SUP_MAX_MESSAGES;
}

// The slot whose queue carries the module's messages: its own, or its host's; null when the
// module or its host is not in use.
SUP_TASKINFO *queue_owner(uint32_t id)
{
    if (!in_use(id))
        return nullptr;
    SUP_TASKINFO *task = &sup_tasks[id];
    if (task->mode != MODULE_MODE_HOSTED)
        return task;
    return in_use(task->host) ? &sup_tasks[task->host] : nullptr;
}

void check_queue(const SUP_TASKINFO *owner, const char *function)
{
    OZL_ASSERT_TEXT_IN(owner->tinfo != nullptr, "taskinfo->tinfo!=((void *)0)", function);
    OZL_ASSERT_TEXT_IN(owner->tinfo->thread != nullptr, "taskinfo->tinfo->thread != 0", function);
}

// Takes the message at the head; the caller holds the queue lock and the ring is not empty.
SUP_MESSAGE take_head(SUP_TINFO *q)
{
    // Touches no semaphore: the caller has already consumed the pending token and still owes the
    // pool one.
    SUP_MESSAGE m = q->ring[q->head];
    q->head = ring_index(q->head + 1);
    q->count -= 1;
    return m;
}

// A null handler marks a module that only hosts others, and its messages are routed by target
// through the slot table. If the target has been destroyed since the post, the message is dropped
// silently; the dispatcher returns its pool token all the same.
void deliver(const SUP_TASKINFO *task, const SUP_MESSAGE &m)
{
    if (task->handler != nullptr) {
        task->handler(m.msg_id, m.param);
        return;
    }
    // A host: the message goes to the hosted module it was posted to, if it still exists.
    for (uint32_t i = 0; i < SUP_MAX_TASKS; ++i) {
        const SUP_TASKINFO &slot = sup_tasks[i];
        if (in_use(i) && slot.handler != nullptr && slot.host == task->id && slot.id == m.target) {
            slot.handler(m.msg_id, m.param);
            return;
        }
    }
}

void sup_task_header(void *arg)
{
    const auto id = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg));
    OZL_ASSERT_TEXT_IN(id < SUP_MAX_TASKS, "taskIdx < 32", "sup_task_header");
    SUP_TASKINFO *task = &sup_tasks[id];
    OZL_ASSERT_TEXT_IN(task->tinfo != nullptr, "taskinfo->tinfo!=((void *)0)", "sup_task_header");
    SUP_TINFO *q = task->tinfo;
    const bool k7 = task->mode == MODULE_MODE_K7_MUTEX;
    sup_thread_wtd_register(sup_thread_current(), 15000);
    for (;;) {
        // sup_destroy_module clears the in-use marker and then posts this semaphore, so the marker
        // is tested after the wait. That last wake-up carries no message.
        if (sup_sem_wait(&q->pending) != 0 || task->next != SUP_TASK_IN_USE)
            break;
        sup_thread_wtd_enter();
        // K7 is taken before the message leaves the ring. A thread that holds K7 and undoes a
        // message of this module can therefore rely on it: the dispatcher cannot be between taking
        // it and calling the handler.
        if (k7)
            sup_k7mutex_lock();
        sup_mutex_lock(&q->lock);
        if (q->count == 0) {
            // Its message was removed after its token was taken.
            sup_mutex_unlock(&q->lock);
            OZL_LOG(POS_U, 2, "No more message %d", static_cast<int>(id));
        } else {
            SUP_MESSAGE m = take_head(q);
            // The message is a copy, so the lock can go before the handler runs; a handler that
            // posts to its own module would otherwise block on this lock.
            sup_mutex_unlock(&q->lock);
            deliver(task, m);
            // Returned after the handler, so a message being handled still counts towards the 60.
            sup_sem_post(&sup_msg_pool);
        }
        if (k7)
            sup_k7mutex_unlock();
        sup_thread_wtd_leave();
    }
    sup_thread_wtd_unregister(sup_thread_current());
}

// A host's dispatcher in K7 mode reads every slot, under the K7 mutex, to find the hosted
// module of a message: a slot is freed under it too, unless the caller already holds it.
template <typename F> void with_slots_held(F change)
{
    // Remembered before locking, because sup_k7mutex_lock changes k7_held_here. Only a lock taken
    // here is released here, and a caller that holds K7 does not take it twice.
    const bool take = !k7_held_here;
    if (take)
        sup_k7mutex_lock();
    change();
    if (take)
        sup_k7mutex_unlock();
}

// Undoes the cast made by SUP_MODULE_BODY: the stored handler is really a function of one argument
// and must be called through its true type.
void sup_j5_entry(void *arg)
{
    const auto id = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg));
    reinterpret_cast<sup_module_body>(reinterpret_cast<void (*)(void)>(sup_tasks[id].handler))(id);
}

} // namespace

extern "C" void sup_init(void)
{
    std::memset(sup_tasks, 0, sizeof sup_tasks);
    // Stops one short, so slot 31 keeps the null from the memset and ends the free list.
    for (uint32_t i = 0; i + 1 < SUP_MAX_TASKS; ++i)
        sup_tasks[i].next = &sup_tasks[i + 1];
    sup_free_tasks = &sup_tasks[0];
    sup_tasks_count = 0;
    sup_k7mutex_owner = nullptr;
    sup_mutex_init(&sup_k7mutex, 0);
    sup_sem_init(&sup_msg_pool, SUP_MAX_MESSAGES);
}

extern "C" int sup_start_module_stack(intptr_t priority_or_host, sup_module_handler handler,
                                      int32_t mode, uint32_t *id, const char *name, void *stack,
                                      uint32_t stack_size)
{
    const char *fn = "sup_start_module_stack";
    OZL_ASSERT_TEXT_IN(sup_tasks_count < SUP_MAX_TASKS, "sup_tasks_count < 32", fn);
    OZL_ASSERT_TEXT_IN(sup_free_tasks != nullptr && sup_free_tasks->next != SUP_TASK_IN_USE,
                       "sup_free_tasks && sup_free_tasks->next != ((SUP_TASKINFO *)-1)", fn);
    SUP_TASKINFO *task = sup_free_tasks;
    OZL_ASSERT_TEXT_IN(task >= sup_tasks && task < sup_tasks + SUP_MAX_TASKS,
                       "taskinfo >= sup_tasks && taskinfo < sup_tasks+32", fn);

    // The link must be read before the marker overwrites it.
    sup_free_tasks = task->next;
    task->next = SUP_TASK_IN_USE;
    task->name = name;
    // The caller's id variable is filled in before the thread exists, so the module can already
    // use it when it first runs.
    const auto index = static_cast<uint32_t>(task - sup_tasks);
    *id = index;
    task->id = index;
    sup_tasks_count += 1;
    task->handler = handler;
    task->mode = mode;
    // Stays null for a hosted module; sup_stop_module and sup_destroy_module tell by it that there
    // is no queue or thread to handle.
    task->tinfo = nullptr;

    if (mode == MODULE_MODE_HOSTED) {
        task->priority = 0;
        // The host's id is read now, not at the first message, so the host must already be
        // started. In a table for sup_init_modules its entry has to precede those of the modules
        // it hosts.
        const uint32_t host = *reinterpret_cast<const uint32_t *>(priority_or_host);
        OZL_ASSERT_TEXT_IN(in_use(host),
                           "*pcont < 32 && sup_tasks[*pcont].next == ((SUP_TASKINFO *)-1)", fn);
        // The host's dispatcher may be searching the slots under K7 in deliver. The caller must
        // not hold K7 when it starts a hosted module, since the mutex may not be taken twice.
        sup_k7mutex_lock();
        task->host = host;
        sup_k7mutex_unlock();
        return 0;
    }

    task->priority = static_cast<int32_t>(priority_or_host);
    task->tinfo = static_cast<SUP_TINFO *>(std::calloc(1, sizeof(SUP_TINFO)));
    OZL_ASSERT_TEXT_IN(task->tinfo != nullptr, "taskinfo->tinfo != ((void *)0)", fn);
    OZL_ASSERT_TEXT_IN(stack == nullptr, "stack == ((void *)0)", fn);
    // A minimum, not just a default: 0 and 8192 both become 16144.
    if (stack_size < SUP_TASK_STACK_SIZE)
        stack_size = SUP_TASK_STACK_SIZE;

    // The queue is complete before the thread is created, because the dispatcher waits on it
    // straight away.
    SUP_TINFO *q = task->tinfo;
    sup_sem_init(&q->pending, 0);
    q->head = 0;
    q->count = 0;
    sup_mutex_init(&q->lock, 0);

    sup_thread_entry entry = mode == MODULE_MODE_J5 ? sup_j5_entry : sup_task_header;
    if (sup_thread_create(&q->thread, &q->thread_record, task->priority, entry,
                          reinterpret_cast<void *>(uintptr_t{index}), stack_size, name) != 0)
        OZL_LOG(POS_U, 1, "thread failed");
    sup_thread_resume(q->thread);
    return 0;
}

extern "C" int sup_init_modules(const SUP_MODULE_DESC *modules, int count)
{
    for (int i = 0; i < count; ++i) {
        const SUP_MODULE_DESC &m = modules[i];
        int ret =
            sup_start_module_stack(m.priority_or_host, m.handler, m.mode, m.id, m.name, nullptr, 0);
        // Modules started before the failing one keep running.
        if (ret != 0)
            return ret;
    }
    return 0;
}

extern "C" int sup_post_message(uint32_t module, uint32_t msg_id, uint32_t param)
{
    SUP_TASKINFO *owner = queue_owner(module);
    if (owner == nullptr)
        return -1;
    check_queue(owner, "sup_post_message_ex");
    // Does not wait for a token, so a poster is never held up by a full pool. Taking the token
    // before the lock guarantees a free ring entry.
    if (sup_sem_trywait(&sup_msg_pool) != 0) {
        OZL_LOG(POS_U, 1, "Message overflow!\n");
        return 11;
    }
    SUP_TINFO *q = owner->tinfo;
    sup_mutex_lock(&q->lock);
    // Keeps the id posted to, even in a host's ring: deliver, undo and the counts need it to tell
    // hosted modules apart.
    q->ring[ring_index(q->head + q->count)] = SUP_MESSAGE{module, msg_id, param};
    q->count += 1;
    sup_mutex_unlock(&q->lock);
    // Posted only once the message is in the ring, so a woken dispatcher finds it unless it was
    // removed in between.
    sup_sem_post(&q->pending);
    return 0;
}

extern "C" void sup_send_message_now(uint32_t module, uint32_t msg_id, uint32_t param)
{
    if (!in_use(module))
        return;
    SUP_TASKINFO *task = &sup_tasks[module];
    // The handler of a mode-2 module is a thread body with another signature, so it cannot be
    // called with a message.
    OZL_ASSERT_TEXT_IN(task->mode != MODULE_MODE_J5, "taskinfo->mode != MODULE_MODE_J5",
                       "sup_send_message_now");
    if (task->handler != nullptr)
        task->handler(msg_id, param);
}

extern "C" void sup_get_message(uint32_t module, uint32_t *msg_id, uint32_t *param)
{
    if (!in_use(module))
        return;
    SUP_TASKINFO *task = &sup_tasks[module];
    OZL_ASSERT_TEXT_IN(task->mode != MODULE_MODE_K7_MUTEX, "taskinfo->mode != MODULE_MODE_K7_MUTEX",
                       "sup_get_message");
    OZL_ASSERT_TEXT_IN(task->tinfo != nullptr, "taskinfo->tinfo != ((void *)0)", "sup_get_message");
    SUP_TINFO *q = task->tinfo;
    for (;;) {
        // A failed wait marks the outputs and tries again; the function returns from this loop
        // only with a real message.
        if (sup_sem_wait(&q->pending) != 0 || task->next != SUP_TASK_IN_USE) {
            *msg_id = SUP_MSG_GET_FAILED;
            *param = 0;
            continue;
        }
        sup_mutex_lock(&q->lock);
        // sup_undo_message or sup_stop_module removed the message after its token was taken here,
        // so wait for the next one.
        if (q->count == 0) {
            sup_mutex_unlock(&q->lock);
            continue;
        }
        SUP_MESSAGE m = take_head(q);
        sup_mutex_unlock(&q->lock);
        *msg_id = m.msg_id;
        *param = m.param;
        // Returned before the caller handles the message, unlike in the dispatcher, where it
        // follows the handler.
        sup_sem_post(&sup_msg_pool);
        return;
    }
}

extern "C" void sup_undo_message(uint32_t module, uint32_t msg_id, uint32_t param)
{
    SUP_TASKINFO *owner = queue_owner(module);
    if (owner == nullptr)
        return;
    check_queue(owner, "sup_undo_message");
    SUP_TINFO *q = owner->tinfo;
    sup_mutex_lock(&q->lock);
    // Kept messages are copied, in order, behind the old end; the old end becomes the head.
    const int32_t end = ring_index(q->head + q->count);
    // With head 10 and three messages of which the second matches, end is 13: the first is copied
    // to 13, the third to 14, and the ring becomes head 13, count 2. Unread messages are never
    // overwritten, even in a full ring where end equals head, because no more messages have been
    // kept than read.
    int32_t write = end;
    int32_t kept = 0;
    for (int32_t i = 0, n = q->count; i < n; ++i) {
        const SUP_MESSAGE m = q->ring[ring_index(q->head + i)];
        // The target is compared because a host's ring mixes messages of several modules.
        // SUP_ANY_PARAM cannot single out messages whose parameter is that very value.
        if (m.target == module && m.msg_id == msg_id &&
            (param == SUP_ANY_PARAM || m.param == param)) {
            // When the dispatcher already holds this token it finds the queue short of one.
            sup_sem_trywait(&q->pending);
            sup_sem_post(&sup_msg_pool);
        } else {
            q->ring[write] = m;
            write = ring_index(write + 1);
            ++kept;
        }
    }
    q->head = end;
    q->count = kept;
    sup_mutex_unlock(&q->lock);
}

extern "C" void sup_undo_all_messages_except_reveil(void)
{
    OZL_LOG(POS_U, 1, "Not implemented");
}

namespace
{

// Counts what is still in the ring, so a message already with its handler is not included. For a
// hosted module only messages with its own target count; for a host, those of the modules it hosts
// count as well.
int count_pending(uint32_t module, bool by_id, uint32_t msg_id, const char *function)
{
    OZL_ASSERT_TEXT_IN(in_use(module), in_use_text, function);
    SUP_TASKINFO *task = &sup_tasks[module];
    const bool hosted = task->mode == MODULE_MODE_HOSTED;
    SUP_TASKINFO *owner = hosted ? &sup_tasks[task->host] : task;
    OZL_ASSERT_TEXT_IN(owner->tinfo != nullptr, "taskinfo->tinfo != ((void *)0)", function);
    SUP_TINFO *q = owner->tinfo;
    sup_mutex_lock(&q->lock);
    int n = 0;
    if (!hosted && !by_id) {
        n = q->count;
    } else {
        for (int32_t i = 0; i < q->count; ++i) {
            const SUP_MESSAGE &m = q->ring[ring_index(q->head + i)];
            if ((!hosted || m.target == module) && (!by_id || m.msg_id == msg_id))
                ++n;
        }
    }
    sup_mutex_unlock(&q->lock);
    return n;
}

} // namespace

extern "C" int sup_peek_message_count(uint32_t module)
{
    return count_pending(module, false, 0, "sup_peek_message_count");
}

extern "C" int sup_peek_message_count_id(uint32_t module, uint32_t msg_id)
{
    return count_pending(module, true, msg_id, "sup_peek_message_count_id");
}

extern "C" void sup_stop_module(uint32_t module)
{
    // A hosted module has no queue of its own, so nothing happens for it. Stopping a host discards
    // the messages of its hosted modules too.
    if (!in_use(module) || sup_tasks[module].tinfo == nullptr)
        return;
    SUP_TASKINFO *task = &sup_tasks[module];
    OZL_ASSERT_TEXT_IN(task->tinfo->thread != nullptr, "taskinfo->tinfo->thread != 0",
                       "sup_stop_module");
    SUP_TINFO *q = task->tinfo;
    sup_mutex_lock(&q->lock);
    for (int32_t i = 0; i < q->count; ++i) {
        // Fails when the dispatcher has already taken the token and is waiting for the lock; it
        // will then find the ring empty.
        if (sup_sem_trywait(&q->pending) != 0)
            OZL_LOG(POS_U, 2, "No more messages while stopping module %d",
                    static_cast<int>(module));
        sup_sem_post(&sup_msg_pool);
    }
    q->head = ring_index(q->head + q->count);
    q->count = 0;
    sup_mutex_unlock(&q->lock);
}

extern "C" void sup_destroy_module(uint32_t module)
{
    OZL_ASSERT_TEXT_IN(in_use(module), in_use_text, "sup_destroy_module");
    SUP_TASKINFO *task = &sup_tasks[module];
    if (SUP_TINFO *q = task->tinfo) {
        // The ring is emptied under its lock, so a message the dispatcher is taking right now
        // returns its token once, either there or here.
        sup_mutex_lock(&q->lock);
        for (int32_t i = 0; i < q->count; ++i)
            sup_sem_post(&sup_msg_pool);
        q->count = 0;
        sup_mutex_unlock(&q->lock);
        // The marker goes before the wake-up: a dispatcher woken first could still see the slot in
        // use and wait again. The slot is not yet on the free list, so it cannot be reused while
        // the old thread runs.
        with_slots_held([task] { task->next = nullptr; });
        sup_sem_post(&q->pending);
        OZL_ASSERT_TEXT_IN(task->mode != MODULE_MODE_J5, "0", "sup_destroy_module");
        // The dispatcher uses the semaphore, lock and ring until it ends, so it must be gone
        // before they are destroyed.
        sup_thread_delete(q->thread);
        sup_sem_destroy(&q->pending);
        sup_mutex_destroy(&q->lock);
        std::free(q);
    }
    // The only step a hosted module needs. For the others it follows the thread's end, so the old
    // dispatcher never sees the slot marked again for a new module.
    with_slots_held([task] {
        std::memset(task, 0, sizeof *task);
        task->next = sup_free_tasks;
        sup_free_tasks = task;
        sup_tasks_count -= 1;
    });
}

extern "C" sup_thread_handle sup_get_thread_handle(uint32_t module)
{
    if (!in_use(module))
        return nullptr;
    SUP_TASKINFO *task = &sup_tasks[module];
    OZL_ASSERT_TEXT_IN(task->mode == MODULE_MODE_J5, "taskinfo->mode == MODULE_MODE_J5",
                       "sup_get_thread_handle");
    return task->tinfo->thread;
}

extern "C" void sup_k7mutex_lock(void)
{
    sup_mutex_lock(&sup_k7mutex);
    // Owner and flag are written only while the mutex is held. The flag is per thread, so
    // sup_k7mutex_is_taken can read it without a lock.
    sup_k7mutex_owner = sup_thread_current();
    k7_held_here = true;
}

extern "C" void sup_k7mutex_unlock(void)
{
    // Both are cleared before the unlock; afterwards the next holder may already have written its
    // own record, which this would erase.
    k7_held_here = false;
    sup_k7mutex_owner = nullptr;
    sup_mutex_unlock(&sup_k7mutex);
}

extern "C" int sup_k7mutex_is_taken(void)
{
    return k7_held_here ? 1 : 0;
}
