/*
 * Checks the order in which a worker thread runs jobs from a normal and an urgent ring, and what
 * happens when a ring is full. A gate job keeps the worker busy while a case fills the rings; once
 * the gate opens, the jobs append their names to a shared list under a lock, and the case compares
 * that list. The list and the gate flags are globals, so SetUp resets them, and a case waits for
 * its jobs to finish before it ends. The last case works on a ring directly, without the worker.
 */
#include "blm_job.h"
#include "eventually.h"
#include "fresh_process.h"
#include "stack_log.h"
#include "stack_platform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include "ozl/sup_thread.h"
#include <mutex>
#include <string>
#include <vector>

namespace
{

std::mutex lock;
std::vector<std::string> ran;
std::atomic<bool> gate_open{false};
std::atomic<bool> gate_reached{false};

void note(void *name)
{
    std::lock_guard<std::mutex> guard(lock);
    ran.emplace_back(static_cast<const char *>(name));
}

// Holds the worker until the test opens the gate.
void wait_at_gate(void *name)
{
    // Tells hold_worker that the job is running and no longer waits in its ring.
    gate_reached = true;
    while (!gate_open)
        std::this_thread::yield();
    note(name);
}

std::vector<std::string> jobs_run()
{
    std::lock_guard<std::mutex> guard(lock);
    // The copy is made under the lock, so the worker may go on appending while the caller
    // compares.
    return ran;
}

class Job : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        azurn_testing::start_stack_platform();
        azurn_testing::log_clear();
        {
            std::lock_guard<std::mutex> guard(lock);
            ran.clear();
        }
        gate_open = false;
        gate_reached = false;
        BLM_Job_Init();
    }
    // The worker busy in a job that waits for the gate.
    void hold_worker()
    {
        ASSERT_EQ(BLM_Job_AddJob(wait_at_gate, const_cast<char *>("gate"), 0), 1);
        // Without this wait the gate job could still take one of the five places, or an urgent job
        // could overtake it.
        ASSERT_TRUE(testing_board::eventually([] { return gate_reached.load(); }));
    }
};

// Jobs receive a pointer, so the names need storage that outlives the call. Entries 0 to 5 serve
// as normal jobs, 6 and 7 as urgent ones.
char kNames[][4] = {"n1", "n2", "n3", "n4", "n5", "n6", "u1", "u2"};

TEST_F(Job, FiveJobsFitARingAndTheSixthIsRefused)
{
    hold_worker();
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(BLM_Job_AddJob(note, kNames[i], 0), 1);
    EXPECT_EQ(BLM_Job_AddJob(note, kNames[5], 0), 0);
    EXPECT_TRUE(testing_drivers::logged_containing("rt_post", "Not enough space in job stack"));
    EXPECT_EQ(BLM_Job_AddJob(note, kNames[6], 1), 1); // the urgent ring has its own room
    gate_open = true;
    // Seven are the gate, five normal jobs and one urgent job; the refused n6 must not appear.
    ASSERT_TRUE(testing_board::eventually([] { return jobs_run().size() == 7; }));
    EXPECT_EQ(jobs_run(), (std::vector<std::string>{"gate", "u1", "n1", "n2", "n3", "n4", "n5"}));
}

TEST_F(Job, UrgentJobsRunFirstAndAJobQueuedDuringAnotherRunsNext)
{
    hold_worker();
    BLM_Job_AddJob(note, kNames[0], 0);
    BLM_Job_AddJob(note, kNames[1], 0);
    BLM_Job_AddJob(note, kNames[6], 1);
    BLM_Job_AddJob(note, kNames[7], 1);
    gate_open = true;
    ASSERT_TRUE(testing_board::eventually([] { return jobs_run().size() == 5; }));
    EXPECT_EQ(jobs_run(), (std::vector<std::string>{"gate", "u1", "u2", "n1", "n2"}));
    // With the worker idle, each new job still runs.
    for (int i = 2; i < 5; ++i) {
        // Five jobs have run so far, so job i brings the total to 4 + i: 6 for i = 2 and 8 for i =
        // 4. Waiting after each one lets the worker go idle in between.
        BLM_Job_AddJob(note, kNames[i], 0);
        ASSERT_TRUE(testing_board::eventually(
            [i] { return jobs_run().size() == static_cast<size_t>(4 + i); }));
    }
}

// The worker ends once in a process: the other cases keep theirs.
TEST_F(Job, AfterTheExitNothingRuns)
{
    testing_board::in_fresh_process([] {
        BLM_Job_ThreadExit();
        sup_thread_delete(BLM_Job_Thread()); // waits for the worker's end
        // The ring still accepts the job, so a return of 1 does not mean that it will run.
        EXPECT_EQ(BLM_Job_AddJob(note, kNames[0], 0), 1);
        EXPECT_EQ(BLM_Job_Init(), 0); // the thread is not started again
        EXPECT_TRUE(jobs_run().empty());
    });
}

TEST(JobStack, RingIndexes)
{
    BLM_JOB elements[BLM_JOB_STACK_SIZE];
    BLM_JOB_STACK stack = {elements, 0, 0, 0};
    BLM_Job_InitStack(&stack);
    const BLM_JOB job = {note, nullptr};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(BLM_Job_StackAdd(&stack, &job), 1);
    EXPECT_EQ(BLM_Job_StackAdd(&stack, &job), 0);
    BLM_JOB out;
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(BLM_Job_StackGet(&stack, &out), 1);
    EXPECT_EQ(BLM_Job_StackGet(&stack, &out), 0);
    // The refused get must leave out as the fifth one filled it.
    EXPECT_EQ(out.function, note);

    azurn_testing::log_clear();
    // End before Start is the state of a ring that has wrapped: the count has to come out as 3 and
    // not as 1 - 4.
    stack.End = 1;
    stack.Start = 4;
    BLM_Job_ShowStack(&stack);
    EXPECT_TRUE(azurn_testing::logged("rt_post", "stack->End : 1"));
    EXPECT_TRUE(azurn_testing::logged("rt_post", "stack->Start : 4"));
    EXPECT_TRUE(azurn_testing::logged("rt_post", "stack elements : 3"));
}

} // namespace
