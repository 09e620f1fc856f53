/*
 * Condition variables over pthreads, each bound at init to one mutex, which the caller holds
 * around a wait. Timed waits take an absolute deadline in milliseconds. With no time source
 * registered, one pthread wait runs to that deadline; with one, the wait is cut into slices of
 * host time, and the signal count tells a wake-up from a timeout.
 */
#include "ozl/sup_cond.h"

#include "common/time_source.h"
#include "ozl/ozl_assert.h"
#include "posix_helper.h"

#include <cerrno>
#include <cstdint>
#include <ctime>

namespace
{

// Under a time source a wait sleeps in slices of the host's time, and a signal that comes as a
// slice ends leaves the slice timed out: each condition counts its signals, so that a slice
// that timed out after one returns as woken.
uint32_t signals_of(const sup_cond *cond)
{
    return __atomic_load_n(&cond->signals, __ATOMIC_ACQUIRE);
}

// Runs before the pthread signal, so that a waiter woken by it finds the count already moved.
// Without a time source no wait reads the count, and it is left alone.
void count_signal(sup_cond *cond)
{
    if (ozl_time_registered().ops != nullptr)
        __atomic_fetch_add(&cond->signals, 1, __ATOMIC_RELEASE);
}

} // namespace

extern "C" int sup_cond_init(sup_cond *cond, sup_mutex *mutex)
{
    OZL_ASSERT(cond != nullptr);
    OZL_ASSERT(mutex != nullptr);
    cond->mutex = mutex;
    cond->signals = 0;
    pthread_condattr_t attr;
    int ret = pthread_condattr_init(&attr);
    if (ret != 0) {
        OZL_LOG(POS, SUP_LOG_ERR, "fail to init cond attribute\n");
        OZL_WARN(ret == 0);
        return ret;
    }
    // Both branches of the timed wait compute their end on CLOCK_MONOTONIC, so the condition has
    // to measure on it too; the pthread default is the realtime clock.
    ret = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    if (ret != 0) {
        OZL_LOG(POS, SUP_LOG_ERR, "fail to init cond clock\n");
        pthread_condattr_destroy(&attr);
        OZL_WARN(ret == 0);
        return ret;
    }
    OZL_CALL_ERRNUM(POS, ret, pthread_cond_init(&cond->cond, &attr));
    pthread_condattr_destroy(&attr);
    OZL_WARN(ret == 0);
    return ret;
}

extern "C" int sup_cond_destroy(sup_cond *cond)
{
    OZL_ASSERT(cond != nullptr);
    cond->mutex = nullptr;
    int ret;
    OZL_CALL_ERRNUM(POS, ret, pthread_cond_destroy(&cond->cond));
    OZL_WARN(ret == 0);
    return ret;
}

extern "C" int sup_cond_wait(sup_cond *cond)
{
    OZL_ASSERT(cond != nullptr);
    int ret;
    OZL_CALL_ERRNUM(POS, ret, pthread_cond_wait(&cond->cond, &cond->mutex->lock));
    OZL_WARN(ret == 0);
    return ret;
}

extern "C" int sup_cond_timedwait(sup_cond *cond, uint64_t deadline_ms)
{
    OZL_ASSERT(cond != nullptr);
    int ret;
    ozl_time_source source = ozl_time_registered();
    if (source.ops != nullptr) {
        // Taken once before the first slice, so a signal in any slice makes the count differ.
        const uint32_t seen = signals_of(cond);
        ret =
            ozl_time_wait_sliced(source, ozl_time_ms_to_us(deadline_ms), [cond, seen](int64_t us) {
                struct timespec until = ozl_time_host_after(CLOCK_MONOTONIC, us);
                const int r = pthread_cond_timedwait(&cond->cond, &cond->mutex->lock, &until);
                // With seen at 4, a signal that raises the count to 5 as the slice times out gives
                // 0 instead of ETIMEDOUT. The signal may have been for another waiter, so callers
                // must test their own condition again.
                return r == ETIMEDOUT && signals_of(cond) != seen ? 0 : r;
            });
    } else {
        struct timespec timeout;
        if (sup_posix_deadline(deadline_ms, CLOCK_MONOTONIC, &timeout) != 0)
            return -1;
        ret = pthread_cond_timedwait(&cond->cond, &cond->mutex->lock, &timeout);
    }
    if (ret != 0 && ret != ETIMEDOUT) {
        OZL_REPORT(POS, "ret = pthread_cond_timedwait(&cond->cond, &cond->mutex->lock, &timeout)",
                   ret);
        OZL_WARN(ret == 0 || ret == 110);
    }
    return ret;
}

extern "C" int sup_cond_signal(sup_cond *cond)
{
    OZL_ASSERT(cond != nullptr);
    count_signal(cond);
    int ret;
    OZL_CALL_ERRNUM(POS, ret, pthread_cond_signal(&cond->cond));
    OZL_WARN(ret == 0);
    return ret;
}

extern "C" int sup_cond_broadcast(sup_cond *cond)
{
    OZL_ASSERT(cond != nullptr);
    count_signal(cond);
    int ret;
    OZL_CALL_ERRNUM(POS, ret, pthread_cond_broadcast(&cond->cond));
    OZL_WARN(ret == 0);
    return ret;
}
