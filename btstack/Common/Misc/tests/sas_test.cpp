/*
 * Drives two task pipes, a and b, with their own worker threads, and checks how tasks are linked,
 * queued, parked, aborted and completed. A test queues tasks as a client holding both locks, while
 * the pipes call the operations below, which record every call. Since the work runs on other
 * threads, the tests wait for a recorded call or a counter before they check results. Closing
 * gate_open keeps tasks inside process_op, so that a test can look at a pipe while it is busy.
 */
#include "blm_sas.h"
#include "eventually.h"
#include "stack_platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace
{

// What the operations were called with, in order.
struct Call {
    std::string op;
    uint32_t id;
    uint32_t method;
    int32_t arg;
    bool operator==(const Call &) const = default;
};

// Guards calls, which the workers append to while the test reads it.
std::mutex calls_lock;
std::vector<Call> calls;
std::atomic<int> in_process{0};
// The highest number of tasks seen in process_op at once since SetUp; 1 means that they took
// turns.
std::atomic<int> max_in_process{0};
std::atomic<bool> gate_open{true};

void record(const char *op, const BLM_SAS_TASK_T *t, int32_t arg)
{
    std::lock_guard<std::mutex> hold(calls_lock);
    // Copies the id and method out of the task, so the entry does not depend on how long the task
    // lives.
    calls.push_back({op, t->id, t->method, arg});
}

// Returns a copy made under the lock, so the caller can walk it while workers go on recording.
std::vector<Call> recorded(const std::string &op)
{
    std::lock_guard<std::mutex> hold(calls_lock);
    std::vector<Call> out;
    for (const Call &c : calls)
        if (c.op == op)
            out.push_back(c);
    return out;
}

// Work is processed with no lock held, so that a gated process leaves the client free.
int32_t accept_op(BLM_SAS_TASK_T *t, int32_t arg)
{
    record("accept", t, arg);
    // An open answered with 1 completes with that 1 and skips process_op. The SC and WORK tasks,
    // answered with 2, go on to be processed.
    return t->method == BLM_SAS_M_OPEN ? 1 : 2;
}
int32_t process_op(BLM_SAS_TASK_T *t, int32_t arg)
{
    const int now = ++in_process;
    // Raises the maximum without a lock. A failed exchange reloads seen, and the loop ends as soon
    // as another thread has stored a value at least as high.
    for (int seen = max_in_process; now > seen && !max_in_process.compare_exchange_weak(seen, now);)
        ;
    record("process", t, arg);
    testing_board::eventually([] { return gate_open.load(); }, 10000);
    --in_process;
    // This value comes back as the argument of complete_op.
    return 5;
}
int32_t release_op(BLM_SAS_TASK_T *t, int32_t arg)
{
    record("release", t, arg);
    return 0;
}
int32_t complete_op(BLM_SAS_TASK_T *t, int32_t arg)
{
    record("complete", t, arg);
    return 0;
}
int32_t abort_op(BLM_SAS_TASK_T *t, int32_t arg)
{
    record("abort", t, arg);
    return 0;
}

const BLM_SAS_OPS_T ops = {accept_op, process_op, release_op, complete_op, abort_op};

class TaskPipes : public testing::Test
{
  protected:
    void SetUp() override
    {
        azurn_testing::start_stack_platform();
        ASSERT_EQ(sup_mutex_init(&shared, 0), 0);
        ASSERT_EQ(sup_mutex_init(&thread, 0), 0);
        // The condition is created on the shared mutex, so that mutex has to be initialized first.
        ASSERT_EQ(sup_cond_init(&wakeup, &shared), 0);
        {
            std::lock_guard<std::mutex> hold(calls_lock);
            calls.clear();
        }
        gate_open = true;
        max_in_process = 0;
    }
    void TearDown() override
    {
        // Opened first, so that a worker held in process_op can leave it before its pipe is
        // destroyed.
        gate_open = true;
        // The pipe a goes first because the tests link it towards b. A pointer already cleared by
        // a test's own destroy is skipped, and the locks go last because the pipes use them.
        for (BLM_SAS_PIPE_T **p : {&a, &b}) {
            if (*p != nullptr) {
                EXPECT_EQ(destroy(p, 0), 0);
            }
        }
        sup_cond_destroy(&wakeup);
        sup_mutex_destroy(&thread);
        sup_mutex_destroy(&shared);
    }

    // Returns null for a refused configuration. The default of two threads lets two tasks be in
    // process together, which the default link test depends on.
    BLM_SAS_PIPE_T *make(uint32_t links, uint32_t threads = 2)
    {
        const BLM_SAS_CONFIG_T config = {0, 8, threads, 64 * 1024, links, 0, "sas"};
        return BLM_SAS_pipeInit(&config, &sdp, &ops);
    }
    // One client turn: a task of the method queued under both locks; the result of queueing.
    int32_t queue(BLM_SAS_PIPE_T *pipe, uint32_t method, uint32_t id,
                  BLM_SAS_PIPE_T **dest = nullptr, BLM_SAS_TASK_T **out = nullptr)
    {
        // The shared lock is taken before the thread lock here and in the other helpers that need
        // both. Taking them the other way round in one place could deadlock.
        sup_mutex_lock(&shared);
        sup_mutex_lock(&thread);
        BLM_SAS_TASK_T *t = BLM_SAS_taskAlloc(pipe);
        // Reported when no task could be allocated.
        int32_t r = BLM_SAS_E_PARAM;
        if (t != nullptr) {
            t->method = method;
            t->id = id;
            t->flags = BLM_SAS_F_ACTIVE;
            t->dest = dest;
            r = BLM_SAS_taskQueue(pipe, t);
            // A refused task is still the client's and has to be cancelled. The caller gets the
            // pointer only when the pipe took the task.
            if (r != 0)
                BLM_SAS_taskCancel(pipe, t);
            else if (out != nullptr)
                *out = t;
        }
        sup_mutex_unlock(&thread);
        sup_mutex_unlock(&shared);
        return r;
    }
    // Only for a task known to be still waiting in the pipe, since the pointer is read after the
    // queueing call has returned.
    uint32_t flags_of(BLM_SAS_TASK_T *t)
    {
        sup_mutex_lock(&shared);
        sup_mutex_lock(&thread);
        const uint32_t f = t->flags;
        sup_mutex_unlock(&thread);
        sup_mutex_unlock(&shared);
        return f;
    }
    uint32_t pipe_flags(BLM_SAS_PIPE_T *pipe)
    {
        sup_mutex_lock(&shared);
        sup_mutex_lock(&thread);
        const uint32_t f = BLM_SAS_pipeFlags(pipe);
        sup_mutex_unlock(&thread);
        sup_mutex_unlock(&shared);
        return f;
    }
    // A downstream pipe is destroyed holding its condition's lock, the thread lock.
    int32_t destroy(BLM_SAS_PIPE_T **p, int32_t force)
    {
        sup_mutex_lock(&thread);
        const int32_t r = BLM_SAS_pipeDestroy(p, force);
        sup_mutex_unlock(&thread);
        return r;
    }
    // The count is a running total since SetUp and includes the opens made by link(), so a test
    // with one link and two tasks waits for 3.
    bool completed(uint32_t count)
    {
        return testing_board::eventually([&] { return recorded("complete").size() >= count; });
    }
    // a links towards b under id.
    void link(uint32_t id)
    {
        // Counted before queueing, so the wait below is for one completion more than there was.
        const size_t before = recorded("complete").size();
        // The destination is the address of the pointer b, not its value, so an open can be queued
        // while b is still null.
        ASSERT_EQ(queue(a, BLM_SAS_M_OPEN, id, &b), 0);
        ASSERT_TRUE(completed(before + 1));
    }

    sup_mutex shared{}, thread{};
    sup_cond wakeup{};
    BLM_SAS_SDP_T sdp{&shared, &thread, &wakeup};
    BLM_SAS_PIPE_T *a = nullptr, *b = nullptr;
};

TEST_F(TaskPipes, QueueingRefusals)
{
    a = make(2);
    b = make(1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    link(1);
    struct Case {
        uint32_t method, id;
        int32_t expected;
    };
    // Only id 1 is linked at this point. Opening it again is refused, id 9 has no link to close or
    // abort, and 6 and 0 are not accepted as methods.
    const Case cases[] = {
        {BLM_SAS_M_OPEN, 1, BLM_SAS_E_EXISTS},
        {BLM_SAS_M_CLOSE, 9, BLM_SAS_E_NOLINK},
        {BLM_SAS_M_ABORT, 9, BLM_SAS_E_NOLINK},
        {BLM_SAS_M_SC, 9, BLM_SAS_E_NOLINK}, // neither its own link nor a default link
        {6, 1, BLM_SAS_E_PARAM},
        {0, 1, BLM_SAS_E_PARAM},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.method) + "/" + std::to_string(c.id));
        EXPECT_EQ(queue(a, c.method, c.id, &b), c.expected);
    }
    // Fills the second of the two link slots, so the open of id 3 is refused for lack of a slot
    // and not for its id.
    link(2);
    EXPECT_EQ(queue(a, BLM_SAS_M_OPEN, 3, &b), BLM_SAS_E_NOLINKS);
    // The open itself was accepted by the destination and needed no processing.
    EXPECT_EQ(recorded("accept")[0], (Call{"accept", 1, BLM_SAS_M_OPEN, 0}));
    EXPECT_EQ(recorded("complete")[0], (Call{"complete", 1, BLM_SAS_M_OPEN, 1}));
    EXPECT_TRUE(recorded("process").empty());
}

TEST_F(TaskPipes, AnOpenTowardsAMissingPipeWaitsUntilTheOtherSideBinds)
{
    a = make(1);
    ASSERT_NE(a, nullptr);
    BLM_SAS_TASK_T *open = nullptr;
    ASSERT_EQ(queue(a, BLM_SAS_M_OPEN, 1, &b, &open), 0);
    // The open has been handled by a worker and parked, since b is still null.
    ASSERT_TRUE(testing_board::eventually([&] { return (pipe_flags(a) & BLM_SAS_S_QLINK) != 0; }));
    EXPECT_NE(flags_of(open) & BLM_SAS_F_WAITLINK, 0u);
    EXPECT_TRUE(recorded("accept").empty());

    b = make(1);
    ASSERT_NE(b, nullptr);
    // The opposite open from b towards a lets the parked one go on. Both then complete, with one
    // accept for each direction, and both pipes lose their NOLINK flag.
    ASSERT_EQ(queue(b, BLM_SAS_M_OPEN, 7, &a), 0);
    ASSERT_TRUE(completed(2));
    EXPECT_EQ(pipe_flags(a) & BLM_SAS_S_NOLINK, 0u);
    EXPECT_EQ(recorded("accept").size(), 2u);
    EXPECT_EQ(pipe_flags(b) & BLM_SAS_S_NOLINK, 0u);
}

TEST_F(TaskPipes, TwoTasksOnOneLinkTakeTurns)
{
    a = make(2);
    b = make(1);
    link(1);
    gate_open = false;
    BLM_SAS_TASK_T *second = nullptr;
    ASSERT_EQ(queue(a, BLM_SAS_M_SC, 1), 0);
    // The first task must be in process before the second is queued, so that the second finds the
    // link taken.
    ASSERT_TRUE(testing_board::eventually([] { return in_process == 1; }));
    ASSERT_EQ(queue(a, BLM_SAS_M_SC, 1, nullptr, &second), 0);
    // PROCESS without ACTIVE marks the second task as parked behind the first.
    EXPECT_EQ(flags_of(second) & (BLM_SAS_F_ACTIVE | BLM_SAS_F_PROCESS), BLM_SAS_F_PROCESS);
    EXPECT_NE(pipe_flags(a) & BLM_SAS_S_WAITING, 0u);
    gate_open = true;
    // The open from link() and the two SC tasks.
    ASSERT_TRUE(completed(3));
    EXPECT_EQ(max_in_process, 1);
    EXPECT_EQ(recorded("process").size(), 2u);
    EXPECT_EQ(recorded("release")[1], (Call{"release", 1, BLM_SAS_M_SC, 0}));
    // Index 0 is the open; 5 is what process_op returned.
    EXPECT_EQ(recorded("complete")[1], (Call{"complete", 1, BLM_SAS_M_SC, 5}));
}

TEST_F(TaskPipes, DefaultLinkTasksNeverWaitForEachOther)
{
    a = make(1);
    b = make(1);
    // Id 0 makes the default link, which serves ids that have no link of their own, such as 5 and
    // 6 below.
    link(0);
    gate_open = false;
    ASSERT_EQ(queue(a, BLM_SAS_M_SC, 5), 0);
    ASSERT_EQ(queue(a, BLM_SAS_M_WORK, 6), 0);
    // Both tasks are inside process_op with the gate closed, which could not happen if one waited
    // for the other.
    EXPECT_TRUE(testing_board::eventually([] { return in_process == 2; }));
    gate_open = true;
    ASSERT_TRUE(completed(3));
    // Nothing held the default link.
    for (const Call &c : recorded("release"))
        EXPECT_EQ(c.arg, BLM_SAS_E_NOTFOUND);
}

TEST_F(TaskPipes, AnAbortTakesOutTheOtherTasksOfItsId)
{
    a = make(2);
    b = make(1);
    link(1);
    gate_open = false;
    ASSERT_EQ(queue(a, BLM_SAS_M_SC, 1), 0);
    ASSERT_TRUE(testing_board::eventually([] { return in_process == 1; }));
    ASSERT_EQ(queue(a, BLM_SAS_M_SC, 1), 0);
    ASSERT_EQ(queue(a, BLM_SAS_M_ABORT, 1), 0);
    // The parked task went back at once; the running one finishes.
    EXPECT_EQ(recorded("abort").at(0), (Call{"abort", 1, BLM_SAS_M_SC, BLM_SAS_E_ABORTED}));
    gate_open = true;
    EXPECT_TRUE(completed(2));
    // The one process call is the running task's; the parked one was taken out before its turn.
    EXPECT_EQ(recorded("process").size(), 1u);
}

TEST_F(TaskPipes, DestroyClosesLinksAndASecondDestroyFindsNoPipe)
{
    a = make(2);
    b = make(1);
    link(1);
    link(2);
    EXPECT_EQ(destroy(&a, 0), 0);
    EXPECT_EQ(a, nullptr);
    // The first destroy cleared the pointer, so the second one is given a null pipe.
    EXPECT_EQ(destroy(&a, 0), BLM_SAS_E_PARAM);
    // Each established link was closed towards its destination before the threads stopped.
    const auto closes = recorded("accept");
    // The accept records also hold the two opens, so only the closes are counted.
    EXPECT_EQ(std::count_if(closes.begin(), closes.end(),
                            [](const Call &c) { return c.method == BLM_SAS_M_CLOSE; }),
              2);
    EXPECT_EQ(BLM_SAS_taskAlloc(nullptr), nullptr);
    EXPECT_EQ(destroy(&b, 1), 0);
}

TEST_F(TaskPipes, ARefusedConfigurationMakesNoPipe)
{
    BLM_SAS_CONFIG_T config = {0, 8, 1, 64 * 1024, 1, 0, "sas"};
    for (uint32_t BLM_SAS_CONFIG_T::*field :
         {&BLM_SAS_CONFIG_T::taskcount, &BLM_SAS_CONFIG_T::threadcount,
          &BLM_SAS_CONFIG_T::stacksize, &BLM_SAS_CONFIG_T::linkcount}) {
        // Starts from a fresh copy each time, so that one zero field alone causes the refusal.
        BLM_SAS_CONFIG_T c = config;
        c.*field = 0;
        EXPECT_EQ(BLM_SAS_pipeInit(&c, &sdp, &ops), nullptr);
    }
    // Uses the valid configuration, so this refusal can only come from the missing operation.
    BLM_SAS_OPS_T partial = ops;
    partial.abort = nullptr;
    EXPECT_EQ(BLM_SAS_pipeInit(&config, &sdp, &partial), nullptr);
}

} // namespace
