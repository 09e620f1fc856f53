/*
 * Counting semaphores shared by the threads of one process, with errors returned as numbers
 * instead of left in errno. Waits interrupted by a signal handler begin again. The timed wait
 * makes one wait against a converted deadline or, under a time source, a series of slices, and
 * wait_until serves both. A post stays in the count, so one that falls between two slices is found
 * by the next.
 */
#include "ozl/sup_sem.h"

#include "common/time_source.h"
#include "ozl/ozl_assert.h"
#include "posix_helper.h"

#include <cerrno>
#include <ctime>

namespace
{

// 0, ETIMEDOUT, or the error after a report and a warning; interruptions resume the wait.
int wait_until(sup_sem *sem, const struct timespec *timeout)
{
    // The timeout is an absolute time, so a wait begun again after an interruption still ends at
    // the same moment.
    for (;;) {
        if (sem_timedwait(&sem->sem, timeout) == 0)
            return 0;
        int err = errno;
        if (err == ETIMEDOUT)
            return ETIMEDOUT;
        OZL_REPORT(POS, "ret = sem_timedwait(sem, &timeout)", err);
        if (err != EINTR) {
            OZL_WARN(err == 0);
            return err;
        }
    }
}

} // namespace

extern "C" int sup_sem_init(sup_sem *sem, uint32_t count)
{
    OZL_ASSERT(sem != nullptr);
    int ret;
    OZL_CALL_ERRNO(POS, ret, sem_init(&sem->sem, 0, count));
    if (ret != 0) {
        int err = errno;
        OZL_WARN(ret == 0);
        return err;
    }
    return 0;
}

extern "C" int sup_sem_destroy(sup_sem *sem)
{
    OZL_ASSERT(sem != nullptr);
    // A semaphore that the library calls busy is accepted without a report, and the caller gets 0.
    if (sem_destroy(&sem->sem) == 0 || errno == EBUSY)
        return 0;
    int err = errno;
    OZL_REPORT(POS, "ret = sem_destroy(sem)", err);
    OZL_WARN(err == 0);
    return err;
}

extern "C" int sup_sem_wait(sup_sem *sem)
{
    OZL_ASSERT(sem != nullptr);
    int ret;
    for (;;) {
        OZL_CALL_ERRNO(POS, ret, sem_wait(&sem->sem));
        if (ret == 0)
            return 0;
        // This test and the copy below read errno after OZL_CALL_ERRNO, so the macro has to leave
        // it as sem_wait set it.
        if (errno != EINTR)
            break;
    }
    int err = errno;
    OZL_WARN(ret == 0);
    return err;
}

extern "C" int sup_sem_trywait(sup_sem *sem)
{
    OZL_ASSERT(sem != nullptr);
    for (;;) {
        if (sem_trywait(&sem->sem) == 0)
            return 0;
        int err = errno;
        // A count of zero is an ordinary answer and goes back without a report.
        if (err == EAGAIN)
            return EAGAIN;
        OZL_REPORT(POS, "ret = sem_trywait(sem)", err);
        if (err != EINTR) {
            OZL_WARN(err == 0);
            return err;
        }
    }
}

extern "C" int sup_sem_timedwait(sup_sem *sem, uint64_t deadline_ms)
{
    OZL_ASSERT(sem != nullptr);
    ozl_time_source source = ozl_time_registered();
    if (source.ops != nullptr)
        return ozl_time_wait_sliced(source, ozl_time_ms_to_us(deadline_ms), [sem](int64_t us) {
            // sem_timedwait measures against the realtime clock, so each slice ends on it.
            struct timespec until = ozl_time_host_after(CLOCK_REALTIME, us);
            return wait_until(sem, &until);
        });
    struct timespec timeout;
    if (sup_posix_deadline(deadline_ms, CLOCK_REALTIME, &timeout) != 0)
        return -1;
    return wait_until(sem, &timeout);
}

extern "C" int sup_sem_post(sup_sem *sem)
{
    OZL_ASSERT(sem != nullptr);
    int ret;
    OZL_CALL_ERRNO(POS, ret, sem_post(&sem->sem));
    if (ret != 0) {
        int err = errno;
        OZL_WARN(ret == 0);
        return err;
    }
    return 0;
}

// The value is a snapshot that other threads may change before the caller uses it. On Linux it is
// 0, not negative, while threads wait, so -1 marks a failure.
extern "C" int sup_sem_getvalue(sup_sem *sem)
{
    OZL_ASSERT(sem != nullptr);
    int value;
    if (sem_getvalue(&sem->sem, &value) != 0) {
        ozl_warn("sem_val != 0xffffffff", __FILE__, __LINE__, __func__);
        return -1;
    }
    return value;
}
