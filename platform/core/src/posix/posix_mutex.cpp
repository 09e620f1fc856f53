/*
 * Mutexes over pthreads, recursive or error-checking as chosen at init, with a magic number that
 * marks an initialised one. Destroy, lock, trylock and unlock check the magic first. Lock and
 * unlock assert success, while the timed lock hands its errors back to the caller.
 */
#include "ozl/sup_mutex.h"

#include "common/time_source.h"
#include "ozl/ozl_assert.h"
#include "posix_helper.h"

#include <cerrno>
#include <ctime>

namespace
{

void check(sup_mutex *mutex)
{
    OZL_ASSERT(mutex != nullptr);
    OZL_ASSERT_TEXT(mutex->magic == SUP_MUTEX_MAGIC, "mutex->magic == 0X72036820");
}

} // namespace

extern "C" int sup_mutex_init(sup_mutex *mutex, int recursive)
{
    OZL_ASSERT(mutex != nullptr);
    pthread_mutexattr_t attr;
    int ret;
    OZL_CALL_ERRNUM(POS, ret, pthread_mutexattr_init(&attr));
    if (ret != 0)
        return ret;
    // The error-checking type makes a second lock by the owner fail with EDEADLK and an unlock by
    // another thread fail with EPERM, which the assertions in lock and unlock then meet; a normal
    // mutex would hang on the first.
    OZL_CALL_ERRNUM(POS, ret,
                    pthread_mutexattr_settype(&attr, recursive ? PTHREAD_MUTEX_RECURSIVE
                                                               : PTHREAD_MUTEX_ERRORCHECK));
    if (ret == 0)
        OZL_CALL_ERRNUM(POS, ret, pthread_mutex_init(&mutex->lock, &attr));
    int ret1 = pthread_mutexattr_destroy(&attr);
    OZL_ASSERT(ret1 == 0);
    // The magic is written only once the pthread mutex exists; after a failure the field keeps
    // what it held.
    if (ret == 0)
        mutex->magic = SUP_MUTEX_MAGIC;
    return ret;
}

extern "C" int sup_mutex_destroy(sup_mutex *mutex)
{
    check(mutex);
    int ret;
    OZL_CALL_ERRNUM(POS, ret, pthread_mutex_destroy(&mutex->lock));
    mutex->magic = 0;
    return ret;
}

extern "C" int sup_mutex_lock(sup_mutex *mutex)
{
    check(mutex);
    int ret;
    OZL_CALL_ERRNUM(POS, ret, pthread_mutex_lock(&mutex->lock));
    OZL_ASSERT(ret == 0);
    return 0;
}

extern "C" int sup_mutex_trylock(sup_mutex *mutex)
{
    check(mutex);
    int ret = pthread_mutex_trylock(&mutex->lock);
    // A held mutex is an ordinary answer and goes back without a report.
    if (ret == EBUSY)
        return EBUSY;
    if (ret != 0)
        OZL_REPORT(POS, "ret = pthread_mutex_trylock(&mutex->lock)", ret);
    OZL_ASSERT(ret == 0);
    return 0;
}

extern "C" int sup_mutex_unlock(sup_mutex *mutex)
{
    check(mutex);
    int ret;
    OZL_CALL_ERRNUM(POS, ret, pthread_mutex_unlock(&mutex->lock));
    OZL_ASSERT(ret == 0);
    return 0;
}

// Gives 0 with the mutex held, ETIMEDOUT, another error after a report and a warning, or -1 when
// the deadline could not be converted.
extern "C" int sup_mutex_timedlock_np(sup_mutex *mutex, uint64_t deadline_ms)
{
    OZL_ASSERT(mutex != nullptr);
    int ret;
    ozl_time_source source = ozl_time_registered();
    if (source.ops != nullptr) {
        ret = ozl_time_wait_sliced(source, ozl_time_ms_to_us(deadline_ms), [mutex](int64_t us) {
            struct timespec until = ozl_time_host_after(CLOCK_REALTIME, us);
            return pthread_mutex_timedlock(&mutex->lock, &until);
        });
    } else {
        struct timespec timeout;
        // pthread_mutex_timedlock measures against the realtime clock, hence a different clock
        // from the one the conditions use.
        if (sup_posix_deadline(deadline_ms, CLOCK_REALTIME, &timeout) != 0)
            return -1;
        ret = pthread_mutex_timedlock(&mutex->lock, &timeout);
    }
    if (ret != 0 && ret != ETIMEDOUT) {
        OZL_REPORT(POS, "ret = pthread_mutex_timedlock(&mutex->lock, &timeout)", ret);
        OZL_WARN(ret == 0 || ret == 110);
    }
    return ret;
}
