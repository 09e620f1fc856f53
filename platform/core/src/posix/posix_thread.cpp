// Platform threads. Each is created suspended and waits first for the end of start-up, then
// for its own resume; its priority and control group come from the priority map.
#include "ozl/sup_thread.h"

#include "common/time_source.h"
#include "ozl/ozl_assert.h"
#include "ozl/ozl_board.h"
#include "ozl/ozl_priority.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace
{

constexpr size_t thread_default_guardsize = 65536;
constexpr size_t thread_min_stacksize = 16384;
constexpr size_t thread_stack_extra = 8192;
// How often a thread waiting for the end of start-up looks for its cancellation.
constexpr int64_t start_look_us = 50000;

pthread_attr_t thread_attr;
bool thread_attr_ready;
// This size and the scheduling parameters below are filled by sup_posix_thread_init and read by
// sup_thread_create, which asserts that the size is no longer zero.
size_t thread_default_stacksize;
struct sched_param thread_sched_param;
// Keeps each platform thread's own record for sup_thread_current; threads not created here have
// null.
pthread_key_t thread_key_self;
bool thread_key_ready;

// Guarded by thread_resume_mutex. It goes from 0 to 1 and never back, so a thread created after
// start-up passes the first wait at once.
int thread_started;
pthread_mutex_t thread_resume_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t thread_resume_cond = PTHREAD_COND_INITIALIZER;

// Threads that have listed themselves, newest first, chained through next and guarded by
// thread_db_mutex. The records are the callers' memory and must stay in place while they are
// listed.
sup_thread *thread_db_head;
pthread_mutex_t thread_db_mutex = PTHREAD_MUTEX_INITIALIZER;

// Linux gives 1 here, so platform priority 31 maps to real-time level 1 and priority 0 to level
// 32.
int rr_min()
{
    return sched_get_priority_min(SCHED_RR);
}

// A record holds a live (or ended, not yet deleted) thread only while it carries the magic:
// a failed creation and a delete clear it.
bool holds_thread(const sup_thread *thread)
{
    return thread->magic == SUP_THREAD_MAGIC;
}

void check_magic(const sup_thread *thread)
{
    OZL_ASSERT_TEXT(holds_thread(thread), "thread->magic == 0x5D435421");
}

int set_cpu0(pthread_t self)
{
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    CPU_SET(0, &cpus);
    return pthread_setaffinity_np(self, sizeof cpus, &cpus);
}

// The next field of a record its killer unlisted before it could list itself: its start-up
// then leaves it off the list, and no clean-up of the cancellation has to edit the list.
sup_thread *const never_listed = reinterpret_cast<sup_thread *>(uintptr_t(-1));

// Walks the links instead of the records, so that removing the head needs no case of its own. A
// record that is not found gets the never_listed mark under the same lock, so a later insert sees
// either the mark or a settled list.
bool unlink(sup_thread *thread)
{
    pthread_mutex_lock(&thread_db_mutex);
    sup_thread **link = &thread_db_head;
    while (*link != nullptr && *link != thread)
        link = &(*link)->next;
    bool found = *link != nullptr;
    if (found)
        *link = thread->next;
    thread->next = found ? nullptr : never_listed;
    pthread_mutex_unlock(&thread_db_mutex);
    return found;
}

// Takes a thread out of the books: the caller itself when the argument is null, or the target of a
// kill. A caller without a record has nothing to undo.
void end_notify(sup_thread *thread)
{
    if (thread == nullptr)
        thread = sup_thread_current();
    if (thread == nullptr)
        return;
    pthread_mutex_lock(&thread->stack_mutex);
    thread->stack_top = nullptr;
    pthread_mutex_unlock(&thread->stack_mutex);

    // Not finding the record is only logged, because a kill can come before the thread has listed
    // itself or after it has ended.
    if (!unlink(thread))
        OZL_LOG(POS, SUP_LOG_ERR, "thread='%s', entry=%p not in list!", thread->name,
                reinterpret_cast<void *>(thread->entry));
}

void insert(sup_thread *entry)
{
    pthread_mutex_lock(&thread_db_mutex);
    // The killer has already looked for this record in vain. Linking it now would leave a
    // cancelled thread in the list with no one to take it off.
    if (entry->next == never_listed) {
        pthread_mutex_unlock(&thread_db_mutex);
        return;
    }
    // Linking a record twice would damage the chain: inserting the head again would make its next
    // point to itself, and a walk would never end.
    for (sup_thread *t = thread_db_head; t != nullptr; t = t->next) {
        if (t == entry) {
            sup_log_msg_nocolor_raw("OZL_ASSERT", SUP_LOG_CRIT,
                                    "thread='%s', entry=%p already in list!", entry->name,
                                    reinterpret_cast<void *>(entry->entry));
            ozl_assert("thread_db_head_1 != entry", __FILE__, __LINE__, __func__);
        }
    }
    entry->next = thread_db_head;
    thread_db_head = entry;
    pthread_mutex_unlock(&thread_db_mutex);
}

// Ends a thread whose set-up failed, with the result of a real cancellation, which
// sup_thread_delete accepts. It is used only before insert, so there is nothing to unlist, and the
// record keeps its magic until it is deleted.
void *cancel(sup_thread *thread)
{
    OZL_LOG(POS, SUP_LOG_ERR, "thread \"%s\" is canceled\n", thread->name);
    return PTHREAD_CANCELED;
}

// Entered with cancellation disabled. The start-up lock is never held at a cancellation
// point, so a thread killed while it waits leaves it free: a pending cancellation is acted
// upon between two waits of at most 50 ms, and in the wait for the resume. The cancellation
// unwinds this frame without its epilogue, so it carries no sanitizer red zones.
__attribute__((no_sanitize("address"))) void wait_to_run(sup_thread *thread)
{
    for (;;) {
        // Cancellation must be off here: pthread_cond_timedwait is a cancellation point that
        // retakes the mutex before it unwinds, so a kill inside it would leave the mutex locked
        // for all the others.
        pthread_mutex_lock(&thread_resume_mutex);
        if (!thread_started) {
            auto look = [](int64_t us) {
                struct timespec until = ozl_time_host_after(CLOCK_REALTIME, us);
                return pthread_cond_timedwait(&thread_resume_cond, &thread_resume_mutex, &until);
            };
            // Under a time source the 50 ms are counted from that source's own time, otherwise
            // they are host time.
            ozl_time_source source = ozl_time_registered();
            if (source.ops != nullptr)
                ozl_time_wait_sliced(source, source.now_us() + start_look_us, look);
            else
                look(start_look_us);
        }
        int started = thread_started;
        pthread_mutex_unlock(&thread_resume_mutex);
        pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
        // Leaves the loop with cancellation enabled, so that the wait for the resume and the entry
        // function can be cancelled.
        if (started)
            break;
        pthread_testcancel();
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
    }
    // A resume sent before the thread gets here is not lost, as the semaphore holds it.
    while (sem_wait(&thread->resume_sem) != 0 && errno == EINTR) {
    }
}

// First function of each platform thread: it sets the thread's nice value, id, group and name,
// lists the record, waits, and then runs the entry. A failure to join the group or to store the
// record ends the thread before it is listed. The creator is not told, since sup_thread_create
// returns only the result of pthread_create.
void *thread_header(void *arg)
{
    // A kill lands only in the waits below: the set-up steps hold descriptors and locks.
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
    sup_thread *thread = static_cast<sup_thread *>(arg);
    check_magic(thread);
    // The new thread may run before pthread_create has stored the handle in the creator, so it
    // fills the field in itself.
    if (thread->handle == 0)
        thread->handle = pthread_self();
    int ret;
    // On Linux the nice value belongs to a single thread, and the id 0 means the calling one.
    OZL_CALL_ERRNO(POS, ret, setpriority(PRIO_PROCESS, 0, sup_prio_to_niceprio(thread->priority)));
    // Released: the creator reads the id to set the thread's scheduling.
    __atomic_store_n(&thread->tid, static_cast<int32_t>(gettid()), __ATOMIC_RELEASE);
    if (sup_cgroup_attach(thread->name, thread->tid, thread->group) != 0)
        return cancel(thread);
    OZL_CALL_ERRNUM(POS, ret, pthread_setspecific(thread_key_self, thread));
    if (ret != 0)
        return cancel(thread);
    // Linux keeps only the first 15 characters; thread->name still gives the whole name.
    prctl(PR_SET_NAME, thread->name, 0, 0, 0);
    pthread_mutex_lock(&thread->stack_mutex);
    // This frame stands for the top of the stack: the entry function is called from here, so what
    // it uses lies below where stacks grow down.
    thread->stack_top = __builtin_frame_address(0);
    pthread_mutex_unlock(&thread->stack_mutex);
    insert(thread);

    wait_to_run(thread);

    check_magic(thread);
    thread->entry(thread->arg);
    // Unlists the record and ends the thread with a null result, which sup_thread_delete expects.
    sup_thread_exit();
}

} // namespace

// Smaller numbers are more urgent: up to 31 a thread is scheduled round robin, above that it
// shares time by its nice value.
extern "C" int sup_prio_to_policy(int32_t priority)
{
    return priority <= 31 ? SCHED_RR : SCHED_OTHER;
}

// Priorities 32 to 71 cover the whole nice range: 32 gives -20, 52 gives 0 and 71 gives 19.
// Real-time threads get 0.
extern "C" int sup_prio_to_niceprio(int32_t priority)
{
    return priority <= 31 ? 0 : priority - 52;
}

// Gives -1 when the tasks file cannot be resolved or opened. A failed write is only logged and
// still gives 0, so callers then carry on.
extern "C" int sup_cgroup_attach(const char *name, int32_t tid, const char *group)
{
    char path[80];
    std::snprintf(path, sizeof path, "/dev/cpuctl/%s/tasks", group);
    char resolved[PATH_MAX];
    int fd = -1;
    // Appending keeps the ids of a plain tasks file of a simulated board; the kernel's own
    // tasks file takes each write as one id whatever the offset.
    if (ozl_board_path(path, resolved, sizeof resolved) != nullptr)
        fd = open(resolved, O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) {
        OZL_LOG(POS, SUP_LOG_ERR, "prioma thread \"%s\" can not be put in group %s\n", name, group);
        OZL_LOG(POS, SUP_LOG_ERR,
                "verify that cgroups are properly configured and that group /dev/cpuctl/%s exists",
                group);
        return -1;
    }
    char id[16];
    int len = std::snprintf(id, sizeof id, "%d\n", tid);
    ssize_t written = write(fd, id, static_cast<size_t>(len));
    int closed = close(fd);
    OZL_LOG(POS, SUP_LOG_INFO, "prioma putting task '%s' in group %s : %s\n", name, group,
            written > 0 && closed == 0 ? "ok" : "failed");
    return 0;
}

// Has to run before the first sup_thread_create, for which it sets the default stack size, the
// base scheduling parameters and the key of the current thread.
extern "C" int sup_posix_thread_init(void)
{
    int policy;
    struct sched_param param;
    int ret = pthread_getschedparam(pthread_self(), &policy, &param);
    OZL_ASSERT(ret == 0);
    int prio_min = sched_get_priority_min(SCHED_RR);
    int prio_max = sched_get_priority_max(SCHED_RR);
    OZL_ASSERT(prio_min != -1 && prio_max != -1);
    // The bound is 31, the span needed to give priorities 0 to 31 a level each. Linux offers
    // levels 1 to 99, a span of 98.
    OZL_ASSERT_TEXT(prio_max - prio_min >= 71 - 2 * 20, "prio_max - prio_min >= (71-(2*20))");
    struct timespec quantum;
    OZL_CALL_ERRNO(POS, ret, sched_rr_get_interval(0, &quantum));
    if (ret == 0)
        OZL_LOG(POS, SUP_LOG_WARN, "RR time quantum %ds %dns\n", static_cast<int>(quantum.tv_sec),
                static_cast<int>(quantum.tv_nsec));

    // A later preparation replaces the attributes of an earlier one.
    if (thread_attr_ready) {
        pthread_attr_destroy(&thread_attr);
        thread_attr_ready = false;
    }
    OZL_CALL_ERRNUM(POS, ret, pthread_attr_init(&thread_attr));
    if (ret != 0)
        return ret;
    size_t size;
    OZL_CALL_ERRNUM(POS, ret, pthread_attr_setinheritsched(&thread_attr, PTHREAD_EXPLICIT_SCHED));
    if (ret == 0)
        OZL_CALL_ERRNUM(POS, ret, pthread_attr_getschedparam(&thread_attr, &thread_sched_param));
    if (ret == 0)
        OZL_CALL_ERRNUM(POS, ret, pthread_attr_getguardsize(&thread_attr, &size));
    if (ret == 0)
        OZL_CALL_ERRNUM(POS, ret,
                        pthread_attr_setguardsize(&thread_attr, thread_default_guardsize));
    if (ret == 0)
        OZL_CALL_ERRNUM(POS, ret, pthread_attr_getstacksize(&thread_attr, &size));
    if (ret != 0) {
        pthread_attr_destroy(&thread_attr);
        return ret;
    }
    // This is below thread_min_stacksize, so a thread created with stack size 0 ends up with
    // 16384.
    thread_default_stacksize = 16144;
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    CPU_SET(0, &cpus);
    ret = pthread_attr_setaffinity_np(&thread_attr, sizeof cpus, &cpus);
    OZL_ASSERT(ret == 0);
    thread_attr_ready = true;

    // The key is kept over repeated calls: running threads have stored their records under it, and
    // with a new key sup_thread_current would give them null.
    if (!thread_key_ready) {
        ret = pthread_key_create(&thread_key_self, nullptr);
        OZL_ASSERT(ret == 0);
        thread_key_ready = true;
    }
    ret = pthread_setspecific(thread_key_self, nullptr);
    OZL_ASSERT(ret == 0);
    return 0;
}

// Gives the calling thread the processor, scheduling and group of OZL_TIMER, then lets the waiting
// threads through. An early return leaves thread_started unset, and created threads go on waiting
// even when resumed.
extern "C" int sup_posix_thread_start(void)
{
    int ret = set_cpu0(pthread_self());
    OZL_ASSERT(ret == 0);
    int32_t priority;
    char group[SUP_THREAD_GROUP_SIZE];
    ozl_priority_set("OZL_TIMER", &priority, group);
    if (priority == -1 || priority > SUP_PRIO_LOWEST)
        return EINVAL;
    struct sched_param param = {};
    param.sched_priority = priority <= 31 ? 31 - priority + rr_min() : 0;
    OZL_CALL_ERRNUM(POS, ret,
                    pthread_setschedparam(pthread_self(), sup_prio_to_policy(priority), &param));
    if (ret != 0)
        return ret;
    int ret1;
    // The process id is also the id of the main thread, so on Linux this and the group below act
    // on the main thread, whereas the scheduling above acts on the caller.
    OZL_CALL_ERRNO(POS, ret1, setpriority(PRIO_PROCESS, getpid(), sup_prio_to_niceprio(priority)));
    if (sup_cgroup_attach("OZL_TIMER", getpid(), group) != 0)
        return EINVAL;
    // The flag changes under the lock that waiters hold while they test it, so none can fall
    // asleep between its test and this broadcast.
    pthread_mutex_lock(&thread_resume_mutex);
    thread_started = 1;
    ret = pthread_cond_broadcast(&thread_resume_cond);
    pthread_mutex_unlock(&thread_resume_mutex);
    return ret;
}

// Fills the caller's record and starts a suspended thread on it; the handle is the address of that
// record. The record and the name, which is kept as a pointer, must outlive the thread. The
// priority map may replace the priority passed in.
extern "C" int sup_thread_create(sup_thread_handle *handle, sup_thread *thread, int32_t priority,
                                 sup_thread_entry entry, void *arg, uint32_t stack_size,
                                 const char *name)
{
    OZL_ASSERT(handle != nullptr);
    *handle = nullptr;
    OZL_ASSERT(thread != nullptr);
    // Cleared first, so that after an early return resume, kill and delete answer ESRCH for this
    // record.
    thread->magic = 0;
    ozl_priority_set(name, &priority, thread->group);
    if (priority > SUP_PRIO_LOWEST)
        return EINVAL;
    OZL_ASSERT_TEXT(thread_default_stacksize != 0, "thread_default_stacksize != 0");
    uint32_t size = stack_size == 0 ? static_cast<uint32_t>(thread_default_stacksize) : stack_size;
    if (size < thread_min_stacksize) {
        OZL_LOG(POS, SUP_LOG_INFO, "%s : stack size %d is too small, setting to %d\n", name,
                static_cast<int>(stack_size), static_cast<int>(thread_min_stacksize));
        size = thread_min_stacksize;
    }
    thread->stack_size = size;

    pthread_attr_t attr;
    int ret;
    OZL_CALL_ERRNUM(POS, ret, pthread_attr_init(&attr));
    if (ret != 0)
        return ret;
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    CPU_SET(0, &cpus);
    struct sched_param param = thread_sched_param;
    param.sched_priority = priority <= 31 ? 31 - priority + rr_min() : 0;
    // Without this the new thread would inherit its creator's policy and priority, and the ones
    // set below would be ignored.
    pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
    pthread_attr_setguardsize(&attr, thread_default_guardsize);
    pthread_attr_setaffinity_np(&attr, sizeof cpus, &cpus);
    // glibc takes the guard out of the stack size, so it is added on top. A size of 16384 asks for
    // 65536 + 8192 + 16384 = 90112 bytes.
    pthread_attr_setstacksize(&attr, thread_default_guardsize + thread_stack_extra + size);
    pthread_attr_setschedpolicy(&attr, sup_prio_to_policy(priority));
    pthread_attr_setschedparam(&attr, &param);

    ret = sem_init(&thread->resume_sem, 0, 0);
    OZL_ASSERT(ret == 0);
    pthread_mutex_init(&thread->stack_mutex, nullptr);
    thread->handle = 0;
    thread->tid = 0;
    // Also removes a never_listed mark from an earlier use of the record, which would keep the new
    // thread off the list.
    thread->next = nullptr;
    thread->stack_top = nullptr;
    // The magic and the fields that thread_header reads have to be set before pthread_create,
    // since the thread may run before that call returns.
    thread->magic = SUP_THREAD_MAGIC;
    thread->arg = arg;
    thread->priority = priority;
    thread->entry = entry;
    thread->name = name;

    OZL_CALL_ERRNUM(POS, ret, pthread_create(&thread->handle, &attr, thread_header, thread));
    pthread_attr_destroy(&attr);
    *handle = thread;
    if (ret != 0) {
        // Nothing runs on this record: later resume, kill and delete must fail cleanly.
        thread->magic = 0;
        sem_destroy(&thread->resume_sem);
        pthread_mutex_destroy(&thread->stack_mutex);
        OZL_WARN(ret == 0);
    }
    return ret;
}

// May be called before the end of start-up, as the semaphore keeps the post until the thread waits
// for it. The thread takes one post in its life, so further ones change nothing.
extern "C" int sup_thread_resume(sup_thread_handle handle)
{
    OZL_ASSERT(handle != nullptr);
    if (!holds_thread(handle))
        return ESRCH;
    int ret;
    OZL_CALL_ERRNO(POS, ret, sem_post(&handle->resume_sem));
    if (ret != 0) {
        int err = errno;
        OZL_WARN(ret == 0);
        return err;
    }
    return 0;
}

// Joins the thread and then releases its semaphore and lock, but does not make it end: on a thread
// neither resumed nor killed this blocks. The record itself stays with the caller, and a second
// delete gives ESRCH.
extern "C" int sup_thread_delete(sup_thread_handle handle)
{
    OZL_ASSERT(handle != nullptr);
    if (!holds_thread(handle))
        return ESRCH;
    void *thread_return = nullptr;
    int ret;
    OZL_CALL_ERRNUM(POS, ret, pthread_join(handle->handle, &thread_return));
    if (ret != 0) {
        // The thread still runs (a thread joining itself): its semaphore and lock stay.
        OZL_WARN(ret == 0);
        return ret;
    }
    OZL_ASSERT_TEXT(thread_return == nullptr || thread_return == PTHREAD_CANCELED,
                    "thread_return == ((void *)0) || thread_return == ((void *) -1)");
    int ret1;
    OZL_CALL_ERRNO(POS, ret1, sem_destroy(&handle->resume_sem));
    OZL_CALL_ERRNUM(POS, ret1, pthread_mutex_destroy(&handle->stack_mutex));
    handle->magic = 0;
    return 0;
}

// The record is unlisted before the thread ends, because once a join returns its owner may reuse
// the memory.
extern "C" void sup_thread_exit(void)
{
    end_notify(nullptr);
    pthread_exit(nullptr);
}

// Requests the cancellation and returns without waiting for it; sup_thread_delete is still needed
// to join the thread and release its resources.
extern "C" int sup_thread_kill(sup_thread_handle handle)
{
    OZL_ASSERT(handle != nullptr);
    if (!holds_thread(handle))
        return ESRCH;
    OZL_LOG(POS, SUP_LOG_WARN, "killing a thread. This will be removed in future version\n");
    // A cancelled thread does not reach sup_thread_exit, so the killer has to unlist it.
    end_notify(handle);
    int ret = pthread_cancel(handle->handle);
    if (ret != 0 && ret != ESRCH) {
        OZL_REPORT(POS, "ret = pthread_cancel(thread->handle)", ret);
        OZL_WARN(ret == 0 || ret == 3);
    }
    return ret;
}

extern "C" sup_thread_handle sup_thread_current(void)
{
    if (!thread_key_ready)
        return nullptr;
    return static_cast<sup_thread *>(pthread_getspecific(thread_key_self));
}

extern "C" const char *sup_thread_name(sup_thread_handle handle)
{
    OZL_ASSERT(handle != nullptr);
    return handle->name;
}

extern "C" const char *sup_thread_current_name(void)
{
    sup_thread *self = sup_thread_current();
    return self != nullptr ? self->name : nullptr;
}

// Works the platform priority back from the kernel's values, the reverse of the mapping used at
// creation; -1 when the thread is gone or cannot be read.
extern "C" int32_t sup_thread_getpriority(sup_thread_handle handle)
{
    OZL_ASSERT(handle != nullptr);
    if (!holds_thread(handle))
        return -1;
    int policy;
    struct sched_param param;
    if (pthread_getschedparam(handle->handle, &policy, &param) != 0)
        return -1;
    int32_t p;
    if (param.sched_priority == 0) {
        // The id is 0 until the thread has stored it, and getpriority would take 0 as the caller.
        // Nice 0 is assumed then, which gives 52.
        const int32_t tid = __atomic_load_n(&handle->tid, __ATOMIC_ACQUIRE);
        int nice = tid != 0 ? getpriority(PRIO_PROCESS, tid) : 0;
        p = nice + 52;
    } else if (param.sched_priority <= 31) {
        // With a lowest level of 1, priority 10 was set as level 22, and 31 - 22 + 1 gives 10
        // again.
        p = 31 - param.sched_priority + rr_min();
    } else {
        // Priority 0 sits at level 32, just above the range of the formula.
        p = 0;
    }
    OZL_ASSERT(policy == sup_prio_to_policy(p));
    if (p > SUP_PRIO_LOWEST) {
        OZL_WARN(p <= 71);
        return -1;
    }
    return p;
}

extern "C" int sup_thread_setpriority(void)
{
    return EINVAL;
}

extern "C" int sup_thread_yield(void)
{
    return sched_yield();
}

// The size after the raise to the minimum, without the guard and the extra room.
extern "C" uint32_t sup_thread_stack_size(sup_thread_handle handle)
{
    OZL_ASSERT(handle != nullptr);
    return handle->stack_size;
}

extern "C" int32_t sup_thread_stack_usage(void)
{
    return -1;
}

// The callback runs with the list lock held, so it must not exit, kill a thread or call this
// again: each takes the same lock, which is not recursive. Threads that have not yet listed
// themselves are missed.
extern "C" int sup_thread_foreach(void (*callback)(sup_thread *thread))
{
    int count = 0;
    pthread_mutex_lock(&thread_db_mutex);
    for (sup_thread *t = thread_db_head; t != nullptr; t = t->next, ++count)
        callback(t);
    pthread_mutex_unlock(&thread_db_mutex);
    return count;
}

// The key has no destructor, so a value still stored when a thread ends is not released with it.
extern "C" int sup_thread_alloc(pthread_key_t *key)
{
    int ret;
    OZL_CALL_ERRNUM(POS, ret, pthread_key_create(key, nullptr));
    OZL_WARN(ret == 0);
    return ret;
}

extern "C" int sup_thread_free(pthread_key_t key)
{
    int ret;
    OZL_CALL_ERRNUM(POS, ret, pthread_key_delete(key));
    OZL_WARN(ret == 0);
    return ret;
}

extern "C" int sup_thread_setdata(pthread_key_t key, const void *value)
{
    int ret;
    OZL_CALL_ERRNUM(POS, ret, pthread_setspecific(key, value));
    OZL_WARN(ret == 0);
    return ret;
}

// Null can mean that this thread has stored nothing under the key or that it stored null.
extern "C" void *sup_thread_getdata(pthread_key_t key)
{
    return pthread_getspecific(key);
}
