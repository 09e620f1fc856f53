/*
 * Tests the access manager's lock with several real threads whose steps the test thread dictates.
 * Each Actor is a thread with a job queue: run waits for a job's result, while post leaves the job
 * pending, as needed for a lock call that is going to block. The fixture creates a new manager for
 * each test, and its order list, filled by the actors as they obtain the lock, shows the sequence
 * of owners. A lock must be released through the actor that holds it, because ownership belongs to
 * the thread.
 */
#include "azurn_access_mngr.h"
#include "eventually.h"
#include "stack_log.h"
#include "stack_platform.h"
#include "module_recorder.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace
{

// A platform thread that runs the jobs handed to it one after the other, so that a test can
// drive several lock holders step by step.
class Actor
{
  public:
    Actor()
    {
        EXPECT_EQ(sup_thread_create(&handle_, &record_, 0, entry, this, 0, "actor"), 0);
        // The thread starts only in the constructor's body, when the mutex, condition variable and
        // queue that entry uses have already been constructed.
        EXPECT_EQ(sup_thread_resume(handle_), 0);
    }
    ~Actor()
    {
        // The null job goes to the back of the queue, so jobs posted earlier are run before the
        // thread ends.
        post(nullptr);
        sup_thread_delete(handle_);
    }
    // Queues a job (null ends the thread).
    void post(std::function<void()> job)
    {
        std::lock_guard<std::mutex> hold(lock_);
        jobs_.push_back(std::move(job));
        // The actor waiting for jobs and a caller of run waiting for its result share this
        // condition variable; waking just one of them could pick the wrong one.
        wake_.notify_all();
    }
    // Runs a job and waits for it.
    uint32_t run(const std::function<uint32_t()> &job)
    {
        uint32_t result = 0;
        bool done = false;
        // The job captures locals of run by reference, which holds because run does not return
        // until done is set. The job itself is called before the mutex is taken, so it may block
        // without holding up post.
        post([&] {
            const uint32_t r = job();
            std::lock_guard<std::mutex> hold(lock_);
            result = r;
            done = true;
            wake_.notify_all();
        });
        std::unique_lock<std::mutex> hold(lock_);
        wake_.wait(hold, [&] { return done; });
        return result;
    }
    sup_thread_handle handle() const { return handle_; }

  private:
    static void entry(void *arg)
    {
        auto *self = static_cast<Actor *>(arg);
        for (;;) {
            std::function<void()> job;
            {
                // The mutex is held only while the job is taken out of the queue. A job blocked in
                // AccessMngr_Lock therefore does not stop the test from posting more.
                std::unique_lock<std::mutex> hold(self->lock_);
                self->wake_.wait(hold, [&] { return !self->jobs_.empty(); });
                job = std::move(self->jobs_.front());
                self->jobs_.pop_front();
            }
            if (!job)
                return;
            job();
        }
    }

    sup_thread record_{};
    sup_thread_handle handle_ = nullptr;
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
};

class AccessLock : public testing::Test
{
  protected:
    // What reaches the user manager and the module GATT is recorded before they handle it;
    // the LE host's user module is kept out.
    azurn_testing::UserManagerRecorded bpumRecorder_;
    azurn_testing::LeUserModuleKeptOut bleRecorder_;
    azurn_testing::GattModuleRecorded gattRecorder_;

  protected:
    void SetUp() override
    {
        azurn_testing::start_stack_platform();
        azurn_testing::log_clear();
        manager = AccessMngr_Create();
        ASSERT_NE(manager, nullptr);
    }
    void TearDown() override { EXPECT_EQ(AccessMngr_Destroy(manager), 0u); }

    // The actor asks for the lock without waiting for it; order records who got it.
    void queue_lock(Actor &actor, int name)
    {
        // Posted and not run, since the lock call returns only once the present owner lets go. The
        // name is added after the lock is obtained, so order reflects grants, not requests.
        actor.post([this, name] {
            EXPECT_EQ(AccessMngr_Lock(manager), 0u);
            std::lock_guard<std::mutex> hold(order_lock);
            order.push_back(name);
        });
        // Waits until the manager lists the actor as a waiter. Without this, two actors queued one
        // after the other could reach the manager in either order.
        ASSERT_TRUE(testing_board::eventually(
            [&] { return AccessMngr_IsThreadRequestingLock(manager, actor.handle()) == 1; }));
    }
    // Returns a copy made under the mutex, as actors may be appending at the same moment.
    std::vector<int> got()
    {
        std::lock_guard<std::mutex> hold(order_lock);
        return order;
    }
    uint32_t lock(Actor &a)
    {
        return a.run([this] { return AccessMngr_Lock(manager); });
    }
    uint32_t unlock(Actor &a)
    {
        return a.run([this] { return AccessMngr_Unlock(manager); });
    }

    AccessMngr *manager = nullptr;
    std::mutex order_lock;
    std::vector<int> order;
};

// The lock counts its owner's calls: two locks and one unlock leave the count at 1, so the waiter
// stays queued and the owner is unchanged. The last unlock with no waiter leaves no owner at all.
TEST_F(AccessLock, TwiceLockedTwiceUnlockedHandsOverOnlyAtTheSecondUnlock)
{
    Actor a, b;
    EXPECT_EQ(lock(a), 0u);
    EXPECT_EQ(lock(a), 0u);
    queue_lock(b, 2);
    EXPECT_EQ(unlock(a), 0u);
    EXPECT_EQ(AccessMngr_GetCurrentThread(manager), a.handle());
    EXPECT_TRUE(got().empty());
    EXPECT_EQ(unlock(a), 0u);
    ASSERT_TRUE(testing_board::eventually([&] { return got().size() == 1; }));
    EXPECT_EQ(AccessMngr_GetCurrentThread(manager), b.handle());
    EXPECT_EQ(AccessMngr_IsThreadRequestingLock(manager, a.handle()), 0u);
    EXPECT_EQ(unlock(b), 0u);
    EXPECT_EQ(AccessMngr_GetCurrentThread(manager), nullptr);
}

TEST_F(AccessLock, WaitersGetTheLockInArrivalOrder)
{
    Actor owner, first, second, third;
    EXPECT_EQ(lock(owner), 0u);
    // The actors queue as 3, 1, 2, which matches neither their numbers nor their declaration
    // order, so only a first-come queue gives the expected list.
    queue_lock(third, 3);
    queue_lock(first, 1);
    queue_lock(second, 2);
    EXPECT_EQ(unlock(owner), 0u);
    // The next owner must have recorded its grant before it is told to unlock; an unlock by a
    // thread that does not yet hold the lock would be refused.
    ASSERT_TRUE(testing_board::eventually([&] { return got().size() == 1; }));
    EXPECT_EQ(unlock(third), 0u);
    ASSERT_TRUE(testing_board::eventually([&] { return got().size() == 2; }));
    EXPECT_EQ(unlock(first), 0u);
    ASSERT_TRUE(testing_board::eventually([&] { return got().size() == 3; }));
    EXPECT_EQ(unlock(second), 0u);
    EXPECT_EQ(got(), (std::vector<int>{3, 1, 2}));
}

TEST_F(AccessLock, RelockLetsTheWaitingThreadGoFirst)
{
    Actor a, b;
    EXPECT_EQ(lock(a), 0u);
    queue_lock(b, 2);
    // Relock gives the lock to b and blocks a until b unlocks. Calling it through run would block
    // the test thread as well, and b would never be told to unlock.
    a.post([this] {
        EXPECT_EQ(AccessMngr_Relock(manager), 0u);
        std::lock_guard<std::mutex> hold(order_lock);
        order.push_back(1);
    });
    ASSERT_TRUE(testing_board::eventually([&] { return got().size() == 1; }));
    // Checked without a wait: once b owns the lock, a must already be in the queue.
    EXPECT_EQ(AccessMngr_IsThreadRequestingLock(manager, a.handle()), 1u);
    EXPECT_EQ(unlock(b), 0u);
    ASSERT_TRUE(testing_board::eventually([&] { return got().size() == 2; }));
    EXPECT_EQ(got(), (std::vector<int>{2, 1}));
    EXPECT_EQ(unlock(a), 0u);
}

// Twenty requests can wait at once. The next gets 6, AZURN_RES_NO_RESOURCES, without blocking,
// which is why it can go through run; the twenty already queued are still served in order.
TEST_F(AccessLock, TheTwentyFirstWaiterIsRefusedAtOnce)
{
    Actor owner, extra;
    std::vector<std::unique_ptr<Actor>> waiters;
    EXPECT_EQ(lock(owner), 0u);
    for (int i = 0; i < 20; ++i) {
        waiters.push_back(std::make_unique<Actor>());
        queue_lock(*waiters.back(), i);
    }
    EXPECT_EQ(lock(extra), 6u);
    EXPECT_TRUE(
        testing_drivers::logged_containing("BT_ACMNGR", "Pool Empty, unable to queue request"));
    EXPECT_EQ(unlock(owner), 0u);
    for (size_t i = 0; i < waiters.size(); ++i) {
        ASSERT_TRUE(testing_board::eventually([&] { return got().size() == i + 1; }));
        EXPECT_EQ(unlock(*waiters[i]), 0u);
    }
    EXPECT_EQ(AccessMngr_GetCurrentThread(manager), nullptr);
}

TEST_F(AccessLock, UnlockByAnotherThreadIsRefusedAndChangesNothing)
{
    Actor owner, other;
    EXPECT_EQ(lock(owner), 0u);
    // The result is 12, AZURN_RES_ERROR_STATE, and the owner keeps the lock. The same code comes
    // back at the end, when the former owner unlocks a lock nobody holds.
    EXPECT_EQ(unlock(other), 12u);
    EXPECT_TRUE(
        testing_drivers::logged_containing("BT_ACMNGR", "Illegal unlock (recc 1, locked thread"));
    EXPECT_TRUE(testing_drivers::logged_containing(
        "BT_LOG", "Condition (sup_thread_current() == accessMngr->currentThread) is FALSE"));
    EXPECT_EQ(AccessMngr_GetCurrentThread(manager), owner.handle());
    EXPECT_EQ(unlock(owner), 0u);
    EXPECT_EQ(AccessMngr_GetCurrentThread(manager), nullptr);
    EXPECT_EQ(unlock(owner), 12u);
}

// The calls that report a result code give 4, AZURN_RES_INVALID_PARAMS; the two queries have no
// code to return and answer null and 0.
TEST(AccessLockRecord, NullRecordIsRefusedEverywhere)
{
    azurn_testing::start_stack_platform();
    EXPECT_EQ(AccessMngr_Lock(nullptr), 4u);
    EXPECT_EQ(AccessMngr_Unlock(nullptr), 4u);
    EXPECT_EQ(AccessMngr_Relock(nullptr), 4u);
    EXPECT_EQ(AccessMngr_Destroy(nullptr), 4u);
    EXPECT_EQ(AccessMngr_GetCurrentThread(nullptr), nullptr);
    EXPECT_EQ(AccessMngr_IsThreadRequestingLock(nullptr, sup_thread_current()), 0u);
}

} // namespace
