/*
 * Drives the real task thread and observes it through its callback, the captured log and /proc.
 * Actions finish on that thread, so the cases poll for results that record_done appends under a
 * lock. A gate mutex and an atomic flag let a case hold the task inside a callback, which keeps
 * slots taken while more actions are queued. The fixture prepares the board tree and the threads
 * before each case and stops the task afterwards; the cases outside it check refusals and the thin
 * wrappers.
 */
#include "ketl/ketl_os.h"
#include "eventually.h"
#include "ketl/ketl_task.h"
#include "log_capture.h"
#include "ozl/ozl_priority.h"
#include "ozl/sup_time.h"
#include "board_tree.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <dirent.h>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace
{
// Guards done, which the task thread fills while the test thread reads it.
std::mutex done_lock;
std::vector<std::pair<uint32_t, int32_t>> done;
// Held by a case to keep the task in its current action: its slot stays taken meanwhile.
std::mutex action_gate;

void record_done(uint32_t action, int32_t result)
{
    {
        // This lock ends before the gate is taken, so a case that holds the gate can still read
        // the results. The entry is stored first: the count shows that an action was reported, not
        // that its callback has returned.
        std::lock_guard<std::mutex> guard(done_lock);
        done.emplace_back(action, result);
    }
    std::lock_guard<std::mutex> held(action_gate);
}

size_t done_count()
{
    std::lock_guard<std::mutex> guard(done_lock);
    return done.size();
}

bool wait_until(const std::function<bool()> &ok)
{
    return testing_board::eventually(ok, 10000);
}

bool task_thread_alive()
{
    // Each thread of the process has a directory here, and its comm file holds the thread's name.
    // An entry whose comm cannot be opened, such as a thread that has just ended, leaves the name
    // empty and does not match.
    DIR *dir = opendir("/proc/self/task");
    bool alive = false;
    while (struct dirent *e = readdir(dir)) {
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        alive = alive || name == "KETL Task";
    }
    closedir(dir);
    return alive;
}

// A callback that holds the task until released keeps its slots busy.
std::atomic<bool> release{false};
void hold(uint32_t, int32_t)
{
    // The flag is atomic because the test thread sets it while the task thread polls it.
    while (!release)
        sup_thread_delay(1);
}

// A board whose priority map knows the task, with the threads released.
class Task : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The group files and the priority map are in place before ozl_priority_init is called;
        // the thread layer is initialised and started after that.
        for (const char *group : {"others", "rt"})
            board_.write(std::string("/dev/cpuctl/") + group + "/tasks", "");
        board_.write("/etc/OZL/priority.map", "KETL Task,5\nOZL_TIMER,5\n");
        board_.mkdir("/Audio/Prompts");
        ASSERT_EQ(ozl_priority_init(), 0);
        ASSERT_EQ(sup_posix_thread_init(), 0);
        ASSERT_EQ(sup_posix_thread_start(), 0);
        std::lock_guard<std::mutex> guard(done_lock);
        // The list is global, so results of an earlier case would spoil the counts of the next.
        done.clear();
    }
    // A case that leaves its task running (or stopped by a failure) leaves none to the next.
    void TearDown() override
    {
        // The release has to come first: KETL_Task_Stop waits for the thread, which cannot end
        // while hold() is looping. Stopping a task that has already stopped merely fails, and the
        // result is ignored.
        release = true;
        KETL_Task_Stop();
    }
    // As a member it is destroyed after TearDown, so the tree outlives the task.
    testing_board::BoardTree board_;
};

TEST(TaskStart, NullCallbacksAreRefused)
{
    EXPECT_EQ(KETL_Task_Init(nullptr), KETL_RETURN_FAILED);
    KETL_TASK_INIT_PARAMS params{nullptr, 26};
    EXPECT_EQ(KETL_Task_Init_Extended(&params), KETL_RETURN_FAILED);
    EXPECT_EQ(KETL_Task_Init_Extended(nullptr), KETL_RETURN_FAILED);
    // No task is running in this case, so there is nothing to take the action.
    EXPECT_EQ(KETL_Task_LoadLanguages(), KETL_RETURN_FAILED);
}

TEST_F(Task, IdleTaskStops)
{
    ASSERT_EQ(KETL_Task_Init(record_done), 0u);
    // The thread starts on its own time; without this wait the check for its disappearance could
    // pass before it ever appeared.
    ASSERT_TRUE(wait_until(task_thread_alive));
    EXPECT_EQ(KETL_Task_Stop(), 0u);
    EXPECT_TRUE(wait_until([] { return !task_thread_alive(); }));
    EXPECT_EQ(done_count(), 0u);
    // The stop waited for the thread: a second one has nothing to stop, nor is an action taken.
    EXPECT_EQ(KETL_Task_Stop(), KETL_RETURN_FAILED);
    EXPECT_EQ(KETL_Task_LoadLanguages(), KETL_RETURN_FAILED);
}

TEST_F(Task, ActionsRunInOrderInFreedSlots)
{
    log_capture::Device &log = log_capture::global();
    KETL_TASK_INIT_PARAMS params{record_done, 30};
    ASSERT_EQ(KETL_Task_Init_Extended(&params), 0u);
    {
        // The first action is held until the others are queued, which take the next slots.
        std::lock_guard<std::mutex> hold(action_gate);
        // Reported as action 1, while the load action of a later case is reported as 0.
        ASSERT_EQ(KETL_Task_CheckLanguages(0, 0), 0u);
        ASSERT_EQ(KETL_Task_CheckLanguages(1, 0), 0u);
        // An unknown action number still takes a slot and is reported with result 0; only the log
        // shows that it was not recognised.
        KETL_TASK_ACTION unknown{};
        unknown.action = 7;
        ASSERT_EQ(KETL_Task_Notify(&unknown), 0u);
    }
    // The gate is open by now. Waiting inside the block would keep the first callback from
    // returning, and the count would stay at 1.
    ASSERT_TRUE(wait_until([] { return done_count() == 3; }));
    {
        std::lock_guard<std::mutex> guard(done_lock);
        EXPECT_EQ(done[0], std::make_pair(1u, 0));
        EXPECT_EQ(done[1], std::make_pair(1u, 0));
        EXPECT_EQ(done[2], std::make_pair(7u, 0));
    }
    std::vector<std::string> slots;
    bool warned = false;
    for (const log_capture::Record &r : log.records()) {
        if (r.body.find("Slot ") != std::string::npos)
            slots.push_back(r.body.substr(r.body.find("Slot ")));
        warned = warned || r.body.find("KETL Task Action not found!") != std::string::npos;
    }
    ASSERT_EQ(slots.size(), 3u);
    EXPECT_EQ(slots[0].substr(0, 6), "Slot 0");
    EXPECT_EQ(slots[1].substr(0, 6), "Slot 1");
    EXPECT_TRUE(warned);
    EXPECT_EQ(KETL_Task_Stop(), 0u);
}

TEST_F(Task, LoadReportsItsStatus)
{
    ASSERT_EQ(KETL_Task_Init(record_done), 0u);
    ASSERT_EQ(KETL_Task_LoadLanguages(), 0u);
    ASSERT_TRUE(wait_until([] { return done_count() == 1; }));
    // Taken only after the wait: done_count locks the same mutex, which is not recursive.
    std::lock_guard<std::mutex> guard(done_lock);
    // The braces fix the type to int32_t, so both pairs have the same type and compare directly.
    EXPECT_EQ(done[0], std::make_pair(0u, int32_t{KETL_RETURN_FOLDER_OPEN_FAILED}));
}

TEST_F(Task, FourBusySlotsRefuseAFifth)
{
    // TearDown leaves the flag set, so it has to be cleared before the task can be held.
    release = false;
    ASSERT_EQ(KETL_Task_Init(hold), 0u);
    KETL_TASK_ACTION action{};
    action.action = 9;
    for (int i = 0; i < KETL_TASK_SLOTS; ++i)
        ASSERT_EQ(KETL_Task_Notify(&action), 0u) << i;
    // The action inside hold() still occupies its slot, so all of them are taken and the extra one
    // is refused at once instead of waiting.
    EXPECT_EQ(KETL_Task_Notify(&action), KETL_RETURN_FAILED);
    release = true;
    EXPECT_EQ(KETL_Task_Stop(), 0u);
}

TEST(KetlWrappers, MailboxAndMutex)
{
    ketl_mbox box{};
    ASSERT_EQ(ketl_mbox_create(&box, 2), 0u);
    // The refused size leaves the box made above usable, as the calls below show.
    EXPECT_EQ(ketl_mbox_create(&box, -1), KETL_RETURN_FAILED);
    uint32_t word = 0;
    int64_t before = sup_time_current();
    EXPECT_EQ(ketl_mbox_tryget(&box, &word), KETL_RETURN_FAILED);
    // Shows that tryget on an empty box returns without blocking.
    EXPECT_LT(sup_time_current() - before, 1000);
    // Zero cannot be a message, because ketl_mbox_get answers 0 for a null box and the two could
    // not be told apart.
    EXPECT_EQ(ketl_mbox_put(&box, 0), KETL_RETURN_FAILED);
    ASSERT_EQ(ketl_mbox_put(&box, 42), 0u);
    EXPECT_EQ(ketl_mbox_tryget(&box, &word), 0u);
    EXPECT_EQ(word, 42u);
    ASSERT_EQ(ketl_mbox_put(&box, 43), 0u);
    EXPECT_EQ(ketl_mbox_get(&box), 43u);
    EXPECT_EQ(ketl_mbox_get(nullptr), 0u);
    EXPECT_EQ(ketl_mbox_tryget(nullptr, &word), KETL_RETURN_FAILED);
    sup_mbox_destroy(&box.box);

    ketl_mutex m;
    EXPECT_EQ(ketl_mutex_init(nullptr, 0), KETL_RETURN_FAILED);
    ASSERT_EQ(ketl_mutex_init(&m, 0), 0u);
    EXPECT_EQ(ketl_mutex_lock(&m), 0u);
    EXPECT_EQ(ketl_mutex_unlock(&m), 0u);
    EXPECT_EQ(ketl_mutex_destroy(&m), 0u);
    EXPECT_EQ(ketl_thread_create(nullptr, 0, nullptr, nullptr, 0, nullptr), KETL_RETURN_FAILED);
}
} // namespace
