/*
 * Tests the mutex, condition, semaphore and time wrappers. Timed calls take an absolute deadline
 * in milliseconds, built from sup_time_current(), and not a duration. A deadline in the past still
 * allows one attempt, so a free lock or a waiting count is taken and only a busy one times out.
 * Time checks pair a tight lower bound with a loose upper one, since a loaded host may run a
 * thread late.
 */
#include "ozl/sup_cond.h"
#include "ozl/sup_mutex.h"
#include "ozl/sup_sem.h"
#include "ozl/sup_time.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <thread>

namespace
{

TEST(Mutex, KindsAndTryLock)
{
    sup_mutex recursive, checking;
    // The second argument picks the kind: 1 lets the owner lock again and needs one unlock for
    // each lock, 0 makes an error-checking mutex.
    ASSERT_EQ(sup_mutex_init(&recursive, 1), 0);
    ASSERT_EQ(sup_mutex_init(&checking, 0), 0);
    EXPECT_EQ(recursive.magic, SUP_MUTEX_MAGIC);
    EXPECT_EQ(sup_mutex_lock(&recursive), 0);
    EXPECT_EQ(sup_mutex_lock(&recursive), 0);
    EXPECT_EQ(sup_mutex_unlock(&recursive), 0);
    EXPECT_EQ(sup_mutex_unlock(&recursive), 0);

    EXPECT_EQ(sup_mutex_lock(&checking), 0);
    int from_other = -1;
    // The attempt is made on another thread to meet a mutex held by someone else. The join follows
    // at once, so from_other can be read without a lock.
    std::thread([&] { from_other = sup_mutex_trylock(&checking); }).join();
    EXPECT_EQ(from_other, EBUSY);
    EXPECT_EQ(sup_mutex_unlock(&checking), 0);
    EXPECT_EQ(sup_mutex_trylock(&checking), 0);
    EXPECT_EQ(sup_mutex_unlock(&checking), 0);

    EXPECT_EQ(sup_mutex_destroy(&recursive), 0);
    // Destroying clears the magic number that init has set.
    EXPECT_EQ(recursive.magic, 0u);
    EXPECT_EQ(sup_mutex_destroy(&checking), 0);
}

TEST(Mutex, TimedLockWithPastDeadline)
{
    sup_mutex m;
    ASSERT_EQ(sup_mutex_init(&m, 0), 0);
    uint64_t past = static_cast<uint64_t>(sup_time_current()) - 1000;
    // The mutex is free, so it is taken although the deadline passed a second ago.
    EXPECT_EQ(sup_mutex_timedlock_np(&m, past), 0);
    int from_other = -1;
    int64_t took = 0;
    // Another thread has to try, because the holder itself gets EDEADLK, as shown below, and not a
    // time-out.
    std::thread([&] {
        int64_t start = sup_time_current();
        from_other = sup_mutex_timedlock_np(&m, past);
        took = sup_time_current() - start;
    }).join();
    EXPECT_EQ(from_other, ETIMEDOUT);
    EXPECT_LT(took, 50);
    // An error-checking mutex held by its caller gives the dead-lock error.
    EXPECT_EQ(sup_mutex_timedlock_np(&m, past), EDEADLK);
    sup_mutex_unlock(&m);
    sup_mutex_destroy(&m);
}

TEST(Mutex, TimedLockWaitsUntilTheDeadline)
{
    sup_mutex m;
    ASSERT_EQ(sup_mutex_init(&m, 0), 0);
    sup_mutex_lock(&m);
    int ret = -1;
    int64_t took = 0;
    std::thread([&] {
        int64_t start = sup_time_current();
        ret = sup_mutex_timedlock_np(&m, static_cast<uint64_t>(start) + 100);
        took = sup_time_current() - start;
    }).join();
    EXPECT_EQ(ret, ETIMEDOUT);
    // 99 and not 100 leaves a millisecond for rounding in the clock.
    EXPECT_GE(took, 99);
    EXPECT_LT(took, 400);
    sup_mutex_unlock(&m);
    sup_mutex_destroy(&m);
}

TEST(MutexDeath, MisuseIsFatal)
{
    sup_mutex m;
    ASSERT_EQ(sup_mutex_init(&m, 0), 0);
    sup_mutex_destroy(&m);
    EXPECT_DEATH(sup_mutex_lock(&m), "");
    EXPECT_DEATH(sup_mutex_lock(nullptr), "");
    sup_mutex held;
    ASSERT_EQ(sup_mutex_init(&held, 0), 0);
    EXPECT_DEATH(sup_mutex_unlock(&held), "");
    // Each death test runs its statement in a child process. The lock taken here is therefore not
    // held in this process, and the destroy below meets a free mutex.
    EXPECT_DEATH(
        {
            sup_mutex_lock(&held);
            sup_mutex_lock(&held);
        },
        "");
    sup_mutex_destroy(&held);
}

TEST(Cond, TimedWaitTimesOutOnTheMonotonicClock)
{
    sup_mutex m;
    sup_cond c;
    ASSERT_EQ(sup_mutex_init(&m, 0), 0);
    ASSERT_EQ(sup_cond_init(&c, &m), 0);
    // The condition is tied to its mutex at init, which is why the wait calls take no mutex. The
    // caller must hold it when it waits.
    EXPECT_EQ(c.mutex, &m);
    sup_mutex_lock(&m);
    int64_t start = sup_time_current();
    EXPECT_EQ(sup_cond_timedwait(&c, static_cast<uint64_t>(start) + 100), ETIMEDOUT);
    int64_t took = sup_time_current() - start;
    EXPECT_GE(took, 99);
    EXPECT_LT(took, 400);
    // A deadline in the past: one attempt, at once.
    start = sup_time_current();
    EXPECT_EQ(sup_cond_timedwait(&c, static_cast<uint64_t>(start) - 10), ETIMEDOUT);
    EXPECT_LT(sup_time_current() - start, 20);
    sup_mutex_unlock(&m);
    EXPECT_EQ(sup_cond_destroy(&c), 0);
    EXPECT_EQ(c.mutex, nullptr);
    sup_mutex_destroy(&m);
}

TEST(Cond, SignalWakesAWaiter)
{
    sup_mutex m;
    sup_cond c;
    sup_mutex_init(&m, 0);
    sup_cond_init(&c, &m);
    bool ready = false;
    std::thread waiter([&] {
        sup_mutex_lock(&m);
        // The flag is tested in a loop under the mutex. That covers a wake-up without a signal,
        // and also a waiter that starts after the signal: it finds ready set and does not wait.
        while (!ready)
            sup_cond_wait(&c);
        sup_mutex_unlock(&m);
    });
    // Gives the waiter time to fall asleep first, so that the signal usually has someone to wake.
    sup_thread_delay(20);
    sup_mutex_lock(&m);
    ready = true;
    EXPECT_EQ(sup_cond_signal(&c), 0);
    EXPECT_EQ(sup_cond_broadcast(&c), 0);
    sup_mutex_unlock(&m);
    waiter.join();
    sup_cond_destroy(&c);
    sup_mutex_destroy(&m);
}

TEST(Semaphore, CountsAndWaits)
{
    sup_sem s;
    ASSERT_EQ(sup_sem_init(&s, 0), 0);
    EXPECT_EQ(sup_sem_trywait(&s), EAGAIN);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(sup_sem_post(&s), 0);
    EXPECT_EQ(sup_sem_getvalue(&s), 3);
    EXPECT_EQ(sup_sem_wait(&s), 0);
    EXPECT_EQ(sup_sem_trywait(&s), 0);
    uint64_t past = static_cast<uint64_t>(sup_time_current()) - 5;
    // This takes the last of the three counts, after the wait and the trywait, although its
    // deadline has passed. The same call then times out at zero.
    EXPECT_EQ(sup_sem_timedwait(&s, past), 0);
    int64_t start = sup_time_current();
    EXPECT_EQ(sup_sem_timedwait(&s, past), ETIMEDOUT);
    EXPECT_EQ(sup_sem_timedwait(&s, static_cast<uint64_t>(start) + 50), ETIMEDOUT);
    EXPECT_GE(sup_time_current() - start, 49);
    std::thread poster([&] {
        sup_thread_delay(20);
        sup_sem_post(&s);
    });
    // The post comes after about 20 ms, far inside the 2 s limit, so the wait ends with the count
    // and not with ETIMEDOUT.
    EXPECT_EQ(sup_sem_timedwait(&s, static_cast<uint64_t>(sup_time_current()) + 2000), 0);
    poster.join();
    EXPECT_EQ(sup_sem_destroy(&s), 0);
}

TEST(Time, ClocksAndConversions)
{
    // The conversion cuts toward zero: -1500 gives -1 and not -2, and 2999 gives 2.
    EXPECT_EQ(sup_time_usec2sys(-1500), -1);
    EXPECT_EQ(sup_time_usec2sys(2999), 2);
    EXPECT_EQ(sup_time_sys2usec(3), 3000);
    // The millisecond clock is read first, so it cannot be ahead of the later microsecond reading
    // when both follow the same clock.
    int64_t ms = sup_time_current();
    int64_t us = sup_time_usec();
    EXPECT_LE(ms, us / 1000);
    EXPECT_LT(us / 1000 - ms, 50);
}

TEST(Time, Delays)
{
    int64_t start = sup_time_usec();
    EXPECT_EQ(sup_thread_delay(0), 0);
    EXPECT_LT(sup_time_usec() - start, 50000);
    start = sup_time_usec();
    EXPECT_EQ(sup_thread_delay(30), 0);
    // Only a lower bound is checked here, as a sleep may run over but must not end early.
    EXPECT_GE(sup_time_usec() - start, 30000);
    start = sup_time_usec();
    EXPECT_EQ(sup_thread_udelay(1500), 0);
    EXPECT_GE(sup_time_usec() - start, 1500);
    EXPECT_EQ(sup_thread_udelay(-1), -1);
}

} // namespace
