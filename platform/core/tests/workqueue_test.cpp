/*
 * Runs jobs and module messages through the platform's worker threads and checks their order, the
 * thread they ran on and what destroying a queue, worker or module does to work still queued. Jobs
 * write into a shared Log whose gate can hold one of them on the worker, so a test can build up
 * pending work behind it. Module handlers record into globals instead. The results are read
 * without a lock, so each test destroys its queue or worker before it looks at them.
 */
#include "ozl/workqueue.h"

#include "board_tree.h"
#include "ozl/sup_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{

// Platform threads running, with the control group every unmapped thread joins.
class Workers : public testing::Test
{
  protected:
    void SetUp() override
    {
        board_.write("/dev/cpuctl/others/tasks", "");
        // A function-local static, so the platform's threads are started once per process although
        // each test builds a new fixture; later tests only check the stored result again.
        static const bool started = [] {
            return sup_posix_thread_init() == 0 && sup_posix_thread_start() == 0;
        }();
        ASSERT_TRUE(started);
    }
    testing_board::BoardTree board_;
};

// Jobs record the thread they ran on and their order; a job can be held at a gate.
struct Log {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<int> order;
    std::vector<std::string> threads;
    int running = 0;
    int max_running = 0;
    bool gate_open = true;

    // Records the job before waiting at the gate, so wait_for(1) can succeed while that job is
    // still held. Waiting releases the lock, which lets set_gate() and wait_for() in meanwhile.
    void add(int value)
    {
        std::unique_lock<std::mutex> guard(lock);
        ++running;
        max_running = std::max(max_running, running);
        const char *name = sup_thread_current_name();
        threads.push_back(name != nullptr ? name : "");
        order.push_back(value);
        changed.notify_all();
        changed.wait(guard, [&] { return gate_open; });
        --running;
    }
    // Counts jobs that have been recorded, which may still be held at the gate; returns false
    // after 3 s.
    bool wait_for(size_t n)
    {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(3), [&] { return order.size() >= n; });
    }
    void set_gate(bool open)
    {
        std::lock_guard<std::mutex> guard(lock);
        gate_open = open;
        changed.notify_all();
    }
};

struct Job {
    Log *log;
    int value;
};

void run_job(void *arg)
{
    auto *job = static_cast<Job *>(arg);
    job->log->add(job->value);
}

TEST_F(Workers, JobsRunInOrderOnTheWorkerThread)
{
    Log log;
    workqueue q;
    ASSERT_EQ(workqueue_init(&q, 10), 0);
    // All jobs are built before the first post: the queue is given pointers into the vector, and
    // growing it later could move them.
    std::vector<Job> jobs;
    for (int i = 0; i < 200; ++i)
        jobs.push_back(Job{&log, i});
    // Two posting threads: each one's jobs keep their order.
    std::thread even([&] {
        for (int i = 0; i < 200; i += 2)
            workqueue_post(&q, run_job, &jobs[i]);
    });
    std::thread odd([&] {
        for (int i = 1; i < 200; i += 2)
            workqueue_post(&q, run_job, &jobs[i]);
    });
    even.join();
    odd.join();
    ASSERT_TRUE(log.wait_for(200));
    EXPECT_EQ(workqueue_destroy(&q), 0);
    EXPECT_EQ(log.max_running, 1);
    // One step below each thread's first value. An order of 0, 1, 3, 2 passes, as 3 > 1 and 2 > 0:
    // only jobs from the same poster are compared.
    int last_even = -2, last_odd = -1;
    for (int v : log.order) {
        int &last = v % 2 == 0 ? last_even : last_odd;
        EXPECT_GT(v, last);
        last = v;
    }
    for (const auto &t : log.threads)
        EXPECT_EQ(t, "workqueue");
}

TEST_F(Workers, DestroyRunsThePendingJobsFirst)
{
    Log log;
    workqueue q;
    ASSERT_EQ(workqueue_init2(&q, 10, "wq_test"), 0);
    log.set_gate(false);
    Job jobs[] = {{&log, 0}, {&log, 1}, {&log, 2}, {&log, 3}};
    workqueue_post(&q, run_job, &jobs[0]);
    ASSERT_TRUE(log.wait_for(1));
    for (int i = 1; i < 4; ++i)
        workqueue_post(&q, run_job, &jobs[i]);
    // The gate is opened from another thread because this one is inside workqueue_destroy() while
    // job 0 is still held.
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        log.set_gate(true);
    });
    EXPECT_EQ(workqueue_destroy(&q), 0);
    opener.join();
    EXPECT_EQ(log.order, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(log.threads[0], "wq_test");
}

TEST_F(Workers, PostWaitsWhileTenJobsArePending)
{
    Log log;
    workqueue q;
    ASSERT_EQ(workqueue_init(&q, 10), 0);
    log.set_gate(false);
    std::vector<Job> jobs;
    for (int i = 0; i < 12; ++i)
        jobs.push_back(Job{&log, i});
    workqueue_post(&q, run_job, &jobs[0]);
    ASSERT_TRUE(log.wait_for(1));
    // Job 0 is already on the worker, so these fill the pending places. The final count of 12 is
    // one held, ten pending and the late one.
    for (int i = 1; i <= WORKQUEUE_JOBS; ++i)
        workqueue_post(&q, run_job, &jobs[i]);
    std::atomic<bool> posted{false};
    std::thread late([&] {
        workqueue_post(&q, run_job, &jobs[11]);
        posted = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(posted.load());
    log.set_gate(true);
    late.join();
    EXPECT_TRUE(posted.load());
    EXPECT_EQ(workqueue_destroy(&q), 0);
    EXPECT_EQ(log.order.size(), 12u);
}

struct Received {
    std::mutex lock;
    std::vector<std::pair<uint32_t, uint32_t>> got;
    std::string thread;
};
// Global because a handler receives just two numbers and no context pointer.
Received first_module, second_module;

void first_handler(uint32_t a, uint32_t b)
{
    std::lock_guard<std::mutex> guard(first_module.lock);
    first_module.got.emplace_back(a, b);
    const char *name = sup_thread_current_name();
    first_module.thread = name != nullptr ? name : "";
}

void second_handler(uint32_t a, uint32_t b)
{
    std::lock_guard<std::mutex> guard(second_module.lock);
    second_module.got.emplace_back(a, b);
}

TEST_F(Workers, ModuleWorkerHandsMessagesInOrder)
{
    ozl_module_worker worker;
    ASSERT_EQ(ozl_module_worker_create(&worker, 10, "modworker"), 0);
    ozl_module first, second;
    ozl_module_create(&first, first_handler, &worker);
    ozl_module_create(&second, second_handler, &worker);
    EXPECT_EQ(first.worker, &worker);
    // Multiples of 3 go to the second module, 40 of the 120, which leaves 80 for the first: 1, 2,
    // 4, 5 and so on.
    for (uint32_t i = 0; i < 120; ++i)
        ASSERT_EQ(ozl_module_post(i % 3 == 0 ? &second : &first, i, i * 2), 0);
    // Messages still queued for a destroyed module are dropped.
    ozl_module_destroy(&second);
    // Posting to a destroyed module still returns 0; the check on 999 below shows that the message
    // never reached its handler.
    ASSERT_EQ(ozl_module_post(&second, 999, 0), 0);
    EXPECT_EQ(ozl_module_worker_destroy(&worker), 0);

    uint32_t last = 0;
    for (auto [a, b] : first_module.got) {
        EXPECT_EQ(b, a * 2);
        EXPECT_TRUE(a == 1 || a > last);
        last = a;
    }
    EXPECT_EQ(first_module.got.size(), 80u);
    EXPECT_EQ(first_module.thread, "modworker");
    for (auto [a, b] : second_module.got)
        EXPECT_NE(a, 999u);
}

} // namespace
