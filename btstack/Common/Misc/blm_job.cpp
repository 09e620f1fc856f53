/*
 * Runs queued functions on one worker thread. BLM_Job_AddJob copies a job into the urgent or
 * normal ring and sets a flag bit; the worker wakes, takes jobs until both rings are empty, then
 * clears the bit and sleeps. The rings use no lock: acquire and release access to their indices
 * hands each element from writer to reader. BLM_Job_Init must come first, as it sets up the flag
 * and starts the thread.
 */
#include "blm_job.h"

#include "azurn_assert.h"
#include "azurn_log.h"
#include "azurn_priorities.h"
#include "ozl/sup_flag.h"
#include "ozl/sup_thread.h"

#if defined(__arm__)
static_assert(sizeof(BLM_JOB) == 8, "function and argument are one word each on the board");
#endif

namespace
{

BLM_JOB urgent_jobs[BLM_JOB_STACK_SIZE];
BLM_JOB normal_jobs[BLM_JOB_STACK_SIZE];
BLM_JOB_STACK urgent_stack = {urgent_jobs, 0, 0, BLM_JOB_STACK_SIZE};
BLM_JOB_STACK normal_stack = {normal_jobs, 0, 0, BLM_JOB_STACK_SIZE};
sup_flag job_flag;
bool thread_started;

uint8_t load(const uint8_t &index)
{
    return __atomic_load_n(&index, __ATOMIC_ACQUIRE);
}

// Publishes the element written before the index moves.
void store(uint8_t &index, uint8_t value)
{
    __atomic_store_n(&index, value, __ATOMIC_RELEASE);
}

// Steps with wrap-around: in a ring of size 6, index 5 is followed by 0.
uint8_t advance(const BLM_JOB_STACK *stack, uint8_t index)
{
    index = static_cast<uint8_t>(index + 1);
    return index == stack->Size ? 0 : index;
}

// Looks at the urgent ring afresh for each job, so an urgent one added meanwhile overtakes the
// normal ones still waiting.
bool take(BLM_JOB *job)
{
    return BLM_Job_StackGet(&urgent_stack, job) != 0 || BLM_Job_StackGet(&normal_stack, job) != 0;
}

bool both_empty()
{
    return load(urgent_stack.End) == load(urgent_stack.Start) &&
           load(normal_stack.End) == load(normal_stack.Start);
}

} // namespace

extern "C" {

sup_thread BLMJOBWorkerThread;
sup_thread_handle BLMJOBWorkerTheThread;

void BLM_Job_InitElement(BLM_JOB *job)
{
    job->function = nullptr;
    job->argument = nullptr;
}

void BLM_Job_InitStack(BLM_JOB_STACK *stack)
{
    stack->Size = BLM_JOB_STACK_SIZE;
    store(stack->End, 0);
    store(stack->Start, 0);
    for (uint32_t i = 0; i < BLM_JOB_STACK_SIZE; ++i)
        BLM_Job_InitElement(&stack->elements[i]);
}

int32_t BLM_Job_StackAdd(BLM_JOB_STACK *stack, const BLM_JOB *job)
{
    const uint8_t end = stack->End;
    const uint8_t start = load(stack->Start);
    // One slot stays free so that equal indices can mean empty. Start 3 with End 2 is full; for
    // Start 0 the subtraction gives 255, which no index reaches, so End 5 is tested separately.
    if (end == static_cast<uint8_t>(start - 1) || (start == 0 && end == stack->Size - 1))
        return 0;
    stack->elements[end] = *job;
    store(stack->End, advance(stack, end));
    return 1;
}

int32_t BLM_Job_StackGet(BLM_JOB_STACK *stack, BLM_JOB *job)
{
    const uint8_t start = stack->Start;
    if (load(stack->End) == start)
        return 0;
    *job = stack->elements[start];
    // Moved only after the copy, because the writer may reuse the slot as soon as it sees the new
    // Start.
    store(stack->Start, advance(stack, start));
    return 1;
}

void BLM_Job_ShowStack(const BLM_JOB_STACK *stack)
{
    int count = stack->End - stack->Start;
    // End may have wrapped behind Start: End 1 and Start 4 give -3, plus 6 makes 3 jobs.
    if (count < 0)
        count += stack->Size;
    OZL_LOG(rt_post, SUP_LOG_INFO, "stack->End : %d", stack->End);
    OZL_LOG(rt_post, SUP_LOG_INFO, "stack->Start : %d", stack->Start);
    OZL_LOG(rt_post, SUP_LOG_INFO, "stack elements : %d", count);
}

// Takes no lock, so two threads must not add to the same ring at the same time. The argument is
// stored as a pointer and must stay valid until the job has run.
int32_t BLM_Job_AddJob(BLM_JOB_FUNCTION function, void *argument, int32_t urgent)
{
    AZURN_CHECK(function != nullptr, "fun");
    const BLM_JOB job = {function, argument};
    if (BLM_Job_StackAdd(urgent != 0 ? &urgent_stack : &normal_stack, &job) == 0) {
        AZURN_LOG_AT(rt_post, SUP_LOG_ERR, "Not enough space in job stack");
        return 0;
    }
    // The flag is set up by BLM_Job_Init and must not be touched before that.
    if (thread_started)
        sup_flag_set(&job_flag, BLM_JOB_FLAG_QUEUED);
    OZL_LOG(rt_post, SUP_LOG_INFO, "BLM_Job_AddJob");
    return 1;
}

void BLM_Job_Worker(void *)
{
    for (;;) {
        const uint32_t bits =
            sup_flag_wait(&job_flag, BLM_JOB_FLAG_QUEUED | BLM_JOB_FLAG_EXIT, SUP_FLAG_ANY);
        // Tested before the rings, so an exit request wins over waiting jobs; a job already
        // running finishes first.
        if ((bits & BLM_JOB_FLAG_EXIT) != 0)
            return;
        BLM_JOB job;
        if (take(&job)) {
            if (job.function != nullptr)
                job.function(job.argument);
            // The queued bit is still set here, so the loop goes on to the next job.
            continue;
        }
        // A job added between the look and the clear sets the bit again after it: look once
        // more after clearing, so that it is never left waiting.
        sup_flag_clear(&job_flag, BLM_JOB_FLAG_QUEUED);
        if (!both_empty())
            sup_flag_set(&job_flag, BLM_JOB_FLAG_QUEUED);
    }
}

int32_t BLM_Job_Init(void)
{
    BLM_Job_InitStack(&normal_stack);
    BLM_Job_InitStack(&urgent_stack);
    if (thread_started)
        return 0;
    // Must precede the thread, whose first step is to wait on this flag.
    AZURN_CHECK_CALL(sup_flag_init(&job_flag));
    const int res =
        sup_thread_create(&BLMJOBWorkerTheThread, &BLMJOBWorkerThread, BTPriorities[2],
                          BLM_Job_Worker, nullptr, BLM_JOB_THREAD_STACK, "Azurn_Job_Worker");
    if (AZURN_CHECK(res == 0, "ENOERR == res"))
        sup_thread_resume(BLMJOBWorkerTheThread);
    thread_started = true;
    return 1;
}

void BLM_Job_ThreadExit(void)
{
    // Before the first init there is neither flag nor thread.
    if (thread_started)
        sup_flag_set(&job_flag, BLM_JOB_FLAG_EXIT);
}

struct sup_thread *BLM_Job_Thread(void)
{
    return thread_started ? BLMJOBWorkerTheThread : nullptr;
}
}
