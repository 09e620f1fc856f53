/*
 * Tests the life of platform threads: creation with a priority from the map, release, listing,
 * killing and deletion. A created thread runs its entry only after sup_posix_thread_start() has
 * ended start-up and the thread itself was resumed, in either order. Tests see inside a thread
 * through a probe of atomics, and check its scheduling in /proc and its group in the board's
 * files. Records belong to the caller and must outlive the thread, so each is deleted before its
 * storage goes away.
 */
#include "board_tree.h"
#include "ozl/ozl_priority.h"
#include "ozl/sup_thread.h"
#include "ozl/sup_time.h"
#include "fresh_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <linux/capability.h>
#include <sched.h>
#include <sstream>
#include <string>
#include <thread>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace
{

// Scheduling of a kernel task as /proc shows it.
struct TaskSched {
    // The starting values are outside what the system reports, so a field that was not filled in
    // cannot pass a check.
    int policy = -1;
    int rt_priority = -1;
    int nice = 99;
};

TaskSched task_sched(int tid)
{
    std::ifstream in("/proc/" + std::to_string(getpid()) + "/task/" + std::to_string(tid) +
                     "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The name in parentheses may itself hold blanks or brackets, so splitting starts after the
    // last closing one. The 2 skips that bracket and the blank behind it.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::vector<std::string> f;
    for (std::string s; fields >> s;)
        f.push_back(s);
    // Fields after the name start with the state (field 3 of the file).
    TaskSched t;
    // The list begins with field 3, hence the 3 taken off: nice is field 19 and sits at index 16.
    // The checked access throws if the line is too short.
    t.nice = std::stoi(f.at(19 - 3));
    t.rt_priority = std::stoi(f.at(40 - 3));
    t.policy = std::stoi(f.at(41 - 3));
    return t;
}

// Matches complete lines only, so one thread number cannot be found inside a longer one.
bool in_tasks(const testing_board::BoardTree &board, const std::string &group, int tid)
{
    std::istringstream lines(board.read("/dev/cpuctl/" + group + "/tasks"));
    for (std::string line; std::getline(lines, line);)
        if (line == std::to_string(tid))
            return true;
    return false;
}

// A board with a priority map and the control groups "others" and "rt".
class Threads : public testing::Test
{
  protected:
    void SetUp() override
    {
        for (const char *group : {"others", "rt"})
            board_.write(std::string("/dev/cpuctl/") + group + "/tasks", "");
    }
    // Loads the map before the thread start-up begins, because start-up and each later creation
    // look names up in it. A failed assertion leaves only this helper and not the calling test.
    void start_with_map(const char *map)
    {
        board_.write("/etc/OZL/priority.map", map);
        ASSERT_EQ(ozl_priority_init(), 0);
        ASSERT_EQ(sup_posix_thread_init(), 0);
    }
    testing_board::BoardTree board_;
};

// Shared between a platform thread and the test without a lock, hence the atomics. It must stay
// alive until the thread has been deleted.
struct Probe {
    std::atomic<int> runs{0};
    std::atomic<bool> release{false};
    std::atomic<sup_thread *> self{nullptr};
    std::atomic<const char *> name{nullptr};
};

void probe_entry(void *arg)
{
    auto *p = static_cast<Probe *>(arg);
    p->self = sup_thread_current();
    p->name = sup_thread_current_name();
    // Raised after the two fields above, so a test that has seen the count rise can read them.
    p->runs++;
    while (!p->release)
        sup_thread_delay(1);
}

// Blocks until killed. The cancellation unwinds this frame without its epilogue, so it
// carries no sanitizer red zones.
__attribute__((no_sanitize("address"))) void blocking_entry(void *arg)
{
    // Counted before blocking, so a test can wait until the thread is inside its entry before it
    // kills it.
    static_cast<Probe *>(arg)->runs++;
    for (;;)
        pause();
}

// Waits at most ms milliseconds. The final comparison is made afresh, so a value that arrives just
// at the deadline still counts.
bool wait_for(const std::atomic<int> &value, int expected, int ms = 2000)
{
    int64_t end = sup_time_current() + ms;
    while (value < expected && sup_time_current() < end)
        sup_thread_delay(1);
    return value >= expected;
}

// Meant for a child process only, as it gives up rights for the whole process and ends it. The
// exit status carries the result.
void create_without_realtime_right()
{
    struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    // Version 3 of this interface takes two blocks of 32 capability bits, and the kernel fills
    // both. CAP_SYS_NICE lies in the first.
    struct __user_cap_data_struct caps[2] = {};
    syscall(SYS_capget, &header, caps);
    caps[0].effective &= ~(1u << CAP_SYS_NICE);
    syscall(SYS_capset, &header, caps);
    // The limit has to go too: a nonzero RLIMIT_RTPRIO allows real-time scheduling even without
    // the capability.
    struct rlimit none = {0, 0};
    setrlimit(RLIMIT_RTPRIO, &none);
    sup_thread rec;
    sup_thread_handle h;
    Probe probe;
    int ret = sup_thread_create(&h, &rec, 0, probe_entry, &probe, 0, "rt");
    // The handle is set although creation failed, and each later call must recognise from the
    // record that no thread is behind it. The checks stop at the first mismatch.
    bool ok = ret == EPERM && h == &rec && sup_thread_resume(h) == ESRCH &&
              sup_thread_kill(h) == ESRCH && sup_thread_delete(h) == ESRCH &&
              sup_thread_getpriority(h) == -1 && probe.runs == 0;
    // Leaves at once, without running exit handlers or destructors of static objects.
    _exit(ok ? 0 : 1);
}

TEST_F(Threads, MapGivesPolicyPriorityAndGroup)
{
    start_with_map("hal,-2,rt\nha*,5\nbig,40\nOZL_TIMER,-5,rt\n");
    sup_thread hal_rec, hat_rec, big_rec;
    // Set to a valid address on purpose, so that the null found later must come from the failed
    // creation.
    sup_thread_handle hal, hat, big = &big_rec;
    Probe hal_probe, hat_probe, big_probe;
    // The caller's priority is ignored.
    ASSERT_EQ(sup_thread_create(&hal, &hal_rec, 70, probe_entry, &hal_probe, 0, "hal"), 0);
    ASSERT_EQ(sup_thread_create(&hat, &hat_rec, 0, probe_entry, &hat_probe, 0, "hat"), 0);
    // The map value 40 becomes 72, past the lowest valid priority 71, so creation is refused.
    EXPECT_EQ(sup_thread_create(&big, &big_rec, 0, probe_entry, &big_probe, 0, "big"), EINVAL);
    EXPECT_EQ(big, nullptr);
    // Resumed ahead of the end of start-up: the request is remembered and takes effect once the
    // threads are let go.
    EXPECT_EQ(sup_thread_resume(hal), 0);
    EXPECT_EQ(sup_thread_resume(hat), 0);
    ASSERT_EQ(sup_posix_thread_start(), 0);
    ASSERT_TRUE(wait_for(hal_probe.runs, 1));
    ASSERT_TRUE(wait_for(hat_probe.runs, 1));

    TaskSched s = task_sched(hal_rec.tid);
    EXPECT_EQ(s.policy, SCHED_RR);
    // Real-time priority counts the other way round: 32 - 30 gives 2, the map's value without its
    // sign.
    EXPECT_EQ(s.rt_priority, 2);
    EXPECT_TRUE(in_tasks(board_, "rt", hal_rec.tid));
    EXPECT_STREQ(hal_rec.group, "rt");
    EXPECT_EQ(sup_thread_getpriority(hal), 30);

    s = task_sched(hat_rec.tid);
    EXPECT_EQ(s.policy, SCHED_OTHER);
    EXPECT_EQ(s.nice, -15);
    EXPECT_TRUE(in_tasks(board_, "others", hat_rec.tid));
    EXPECT_EQ(sup_thread_getpriority(hat), 37);

    // The main thread, soon the timer thread, takes the map's "OZL_TIMER" entry.
    s = task_sched(static_cast<int>(gettid()));
    EXPECT_EQ(s.policy, SCHED_RR);
    EXPECT_EQ(s.rt_priority, 5);
    // In the main thread the thread number equals the process number, so this looks for the same
    // task as above.
    EXPECT_TRUE(in_tasks(board_, "rt", getpid()));

    EXPECT_EQ(hal_probe.self.load(), hal);
    EXPECT_STREQ(hal_probe.name.load(), "hal");
    // The main thread was not made by sup_thread_create(), so it has no record and no name here.
    EXPECT_EQ(sup_thread_current(), nullptr);
    EXPECT_EQ(sup_thread_current_name(), nullptr);

    // The entries loop until released, and a delete waits for the thread to end, so without this
    // the calls below would not return.
    hal_probe.release = hat_probe.release = true;
    EXPECT_EQ(sup_thread_delete(hal), 0);
    EXPECT_EQ(sup_thread_delete(hat), 0);
    EXPECT_EQ(sup_thread_delete(hal), ESRCH);
}

TEST_F(Threads, RunOnlyAfterStartUpAndTheirOwnResume)
{
    // Start-up ends once per process.
    testing_board::in_fresh_process([this] {
        start_with_map("OZL_TIMER,20\n");
        sup_thread early_rec, idle_rec, late_rec;
        sup_thread_handle early, idle, late;
        Probe early_probe, idle_probe, late_probe;
        // Released in advance, so each entry returns at once and the run counts alone tell what
        // happened.
        early_probe.release = idle_probe.release = late_probe.release = true;
        ASSERT_EQ(sup_thread_create(&early, &early_rec, 0, probe_entry, &early_probe, 0, "early"),
                  0);
        ASSERT_EQ(sup_thread_create(&idle, &idle_rec, 0, probe_entry, &idle_probe, 0, "idle"), 0);
        sup_thread_resume(early);
        sup_thread_delay(50);
        // Resumed, but start-up has not ended, so it must still be held.
        EXPECT_EQ(early_probe.runs, 0);

        ASSERT_EQ(sup_posix_thread_start(), 0);
        EXPECT_TRUE(wait_for(early_probe.runs, 1));
        sup_thread_delay(50);
        // Start-up is over, but this thread has not been resumed. Ending start-up must not stand
        // in for that.
        EXPECT_EQ(idle_probe.runs, 0);

        // Created after start-up: runs as soon as it is resumed.
        ASSERT_EQ(sup_thread_create(&late, &late_rec, 0, probe_entry, &late_probe, 0, "late"), 0);
        sup_thread_delay(20);
        EXPECT_EQ(late_probe.runs, 0);
        sup_thread_resume(late);
        EXPECT_TRUE(wait_for(late_probe.runs, 1));

        EXPECT_EQ(sup_thread_delete(early), 0);
        EXPECT_EQ(sup_thread_delete(late), 0);
        // Needed before the delete, which waits for the thread to run to its end. That is also why
        // the count can be read straight afterwards.
        sup_thread_resume(idle);
        EXPECT_EQ(sup_thread_delete(idle), 0);
        EXPECT_EQ(idle_probe.runs, 1);
        EXPECT_EQ(sup_thread_foreach([](sup_thread *) {}), 0);
    });
}

TEST_F(Threads, MissingGroupNeverRunsAndDeletes)
{
    // No tasks file exists for this group, so the thread cannot join it.
    start_with_map("ghost,10,nogroup\n");
    sup_thread rec;
    sup_thread_handle h;
    Probe probe;
    probe.release = true;
    ASSERT_EQ(sup_thread_create(&h, &rec, 0, probe_entry, &probe, 0, "ghost"), 0);
    sup_thread_resume(h);
    ASSERT_EQ(sup_posix_thread_start(), 0);
    EXPECT_EQ(sup_thread_delete(h), 0);
    // Creation succeeded, but a thread that cannot enter its group ends without calling its entry,
    // and can still be deleted like any other.
    EXPECT_EQ(probe.runs, 0);
}

TEST_F(Threads, WithoutMapEveryThreadIsLowest)
{
    // A missing map is reported here but does not prevent start-up, which goes on with the default
    // for each name.
    ASSERT_EQ(ozl_priority_init(), EINVAL);
    ASSERT_EQ(sup_posix_thread_init(), 0);
    sup_thread rec;
    sup_thread_handle h;
    Probe probe;
    // The 3 passed in is not used. Without an entry the thread gets 71, which comes out as nice
    // 19.
    ASSERT_EQ(sup_thread_create(&h, &rec, 3, probe_entry, &probe, 0, "anything"), 0);
    EXPECT_EQ(rec.priority, 71);
    EXPECT_STREQ(rec.group, "others");
    sup_thread_resume(h);
    ASSERT_EQ(sup_posix_thread_start(), 0);
    ASSERT_TRUE(wait_for(probe.runs, 1));
    TaskSched s = task_sched(rec.tid);
    EXPECT_EQ(s.policy, SCHED_OTHER);
    EXPECT_EQ(s.nice, 19);
    EXPECT_EQ(sup_thread_getpriority(h), 71);
    probe.release = true;
    EXPECT_EQ(sup_thread_delete(h), 0);
}

TEST_F(Threads, StackSizesHaveAFloor)
{
    start_with_map("x,20\n");
    // Requests below 16384 bytes are raised to it, including 0. Larger ones are kept as they are.
    const std::pair<uint32_t, uint32_t> sizes[] = {{0, 16384}, {10000, 16384}, {20000, 20000}};
    for (auto [requested, expected] : sizes) {
        sup_thread rec;
        sup_thread_handle h;
        Probe probe;
        probe.release = true;
        ASSERT_EQ(sup_thread_create(&h, &rec, 0, probe_entry, &probe, requested, "x"), 0);
        EXPECT_EQ(sup_thread_stack_size(h), expected) << requested;
        // Killed while it waits for the end of start-up.
        EXPECT_EQ(sup_thread_kill(h), 0);
        EXPECT_EQ(sup_thread_delete(h), 0);
    }
    // The killed threads left the start-up lock free. A larger stack than theirs keeps the
    // system from handing their cached stacks, unwound by the cancellation, to this thread.
    sup_thread rec;
    sup_thread_handle h;
    Probe probe;
    probe.release = true;
    ASSERT_EQ(sup_thread_create(&h, &rec, 0, probe_entry, &probe, 1 << 20, "x"), 0);
    sup_thread_resume(h);
    ASSERT_EQ(sup_posix_thread_start(), 0);
    EXPECT_EQ(sup_thread_delete(h), 0);
    // The delete returning and a count of 1 together show that the killed threads did not block
    // this one.
    EXPECT_EQ(probe.runs, 1);
}

TEST_F(Threads, ListKillAndSmallServices)
{
    start_with_map("OZL_TIMER,20\n");
    ASSERT_EQ(sup_posix_thread_start(), 0);
    EXPECT_EQ(sup_thread_foreach([](sup_thread *) {}), 0);
    sup_thread a_rec, b_rec;
    sup_thread_handle a, b;
    Probe a_probe, b_probe;
    ASSERT_EQ(sup_thread_create(&a, &a_rec, 0, probe_entry, &a_probe, 0, "a"), 0);
    ASSERT_EQ(sup_thread_create(&b, &b_rec, 0, blocking_entry, &b_probe, 0, "b"), 0);
    sup_thread_resume(a);
    sup_thread_resume(b);
    ASSERT_TRUE(wait_for(a_probe.runs, 1));
    ASSERT_TRUE(wait_for(b_probe.runs, 1));
    // The callback receives only the record and can capture nothing, so the names are collected in
    // static storage. Cleared first in case the test runs more than once in a process.
    static std::vector<std::string> names;
    names.clear();
    EXPECT_EQ(sup_thread_foreach([](sup_thread *t) { names.emplace_back(t->name); }), 2);
    // Threads list themselves when they start, newest first.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
    EXPECT_STREQ(sup_thread_name(a), "a");

    // This entry does not return by itself, so the kill has to come before the delete. The delete
    // is still needed to release the thread.
    EXPECT_EQ(sup_thread_kill(b), 0);
    EXPECT_EQ(sup_thread_delete(b), 0);
    EXPECT_EQ(sup_thread_foreach([](sup_thread *) {}), 1);
    a_probe.release = true;
    EXPECT_EQ(sup_thread_delete(a), 0);
    EXPECT_EQ(sup_thread_foreach([](sup_thread *) {}), 0);

    // A service that is not offered answers with a fixed error and changes nothing.
    EXPECT_EQ(sup_thread_setpriority(), EINVAL);
    EXPECT_EQ(sup_thread_stack_usage(), -1);
    EXPECT_EQ(sup_thread_yield(), 0);
    pthread_key_t key;
    ASSERT_EQ(sup_thread_alloc(&key), 0);
    // A new key holds null in each thread until that thread sets a value.
    EXPECT_EQ(sup_thread_getdata(key), nullptr);
    int value;
    EXPECT_EQ(sup_thread_setdata(key, &value), 0);
    EXPECT_EQ(sup_thread_getdata(key), &value);
    EXPECT_EQ(sup_thread_free(key), 0);
}

// One thread of the stress test and how it ends.
struct Stressed {
    enum Fate { ends_itself, killed_starting, killed_running } fate;
    // Lives inside the allocated object, so freeing the object frees the record. That is allowed
    // only after the thread's delete.
    sup_thread rec;
    sup_thread_handle handle = nullptr;
    Probe probe;
};

void quick_entry(void *arg)
{
    static_cast<Probe *>(arg)->runs++;
}

// Walks the thread list until told to stop: every listed record must hold a thread, and the
// list must end (a cycle would walk past every record that exists).
struct Walker {
    std::atomic<bool> stop{false};
    std::atomic<int> walks{0};
    std::atomic<int> max_seen{0};
    // Declared after the atomics, which are thus initialised before the thread starts to use them.
    std::thread thread;
    // Static because the callback can capture nothing. Two walkers at the same time would mix up
    // their counts.
    static inline std::atomic<int> seen{0};
    static inline int bound = 0;

    explicit Walker(int records) : thread([this, records] { run(records); }) {}
    void run(int records)
    {
        bound = records;
        while (!stop) {
            seen = 0;
            sup_thread_foreach([](sup_thread *t) {
                // Aborts instead of recording a failure, because a walk over a broken list may not
                // end. The count exceeds the bound only if a record is met twice or a stale one is
                // still linked.
                if (t->magic != SUP_THREAD_MAGIC || ++seen > bound) {
                    std::fprintf(stderr, "thread list broken at %p\n", static_cast<void *>(t));
                    std::abort();
                }
            });
            // Only the walker's own thread writes this, so reading and storing in separate steps
            // loses nothing.
            max_seen = std::max(max_seen.load(), seen.load());
            ++walks;
            sup_thread_delay(1);
        }
    }
};

// Threads started, killed before they could list themselves, killed while they run and
// ending by themselves, all at once, while another thread walks the list. Each record is
// freed right after its delete, so a record left on the list is caught by the walk.
TEST_F(Threads, ListStaysConsistentUnderCreateKillAndEnd)
{
    start_with_map("OZL_TIMER,20\n");
    // Twelve threads give four of each fate, and 15 rounds make 180 in all. Each round deletes its
    // threads before the next creates any, so no more than 12 records exist at a time, which is
    // the bound given to the walker.
    constexpr int batch = 12;
    constexpr int rounds = 15;
    // Created before the walker, which thus keeps the test's own scheduling.
    Walker walker(batch);
    std::vector<Stressed *> early;
    bool started = false;
    for (int round = 0; round < rounds; ++round) {
        std::vector<Stressed *> live;
        for (int i = 0; i < batch; ++i) {
            auto *s = new Stressed{static_cast<Stressed::Fate>(i % 3), {}, nullptr, {}};
            // A thread killed while starting also gets the quick entry. It is not resumed, so any
            // run counted for it would be a mistake.
            sup_thread_entry entry =
                s->fate == Stressed::killed_running ? blocking_entry : quick_entry;
            ASSERT_EQ(sup_thread_create(&s->handle, &s->rec, 0, entry, &s->probe, 0, "stress"), 0);
            if (s->fate == Stressed::killed_starting)
                EXPECT_EQ(sup_thread_kill(s->handle), 0);
            else
                sup_thread_resume(s->handle);
            live.push_back(s);
        }
        // The first round's threads wait for the end of start-up while they are killed.
        if (!started) {
            ASSERT_EQ(sup_posix_thread_start(), 0);
            started = true;
        }
        for (Stressed *s : live) {
            if (s->fate == Stressed::killed_running) {
                // Makes sure that the kill meets a thread inside its entry and not one still
                // starting.
                ASSERT_TRUE(wait_for(s->probe.runs, 1));
                EXPECT_EQ(sup_thread_kill(s->handle), 0);
            }
        }
        for (Stressed *s : live) {
            SCOPED_TRACE(testing::Message() << "round " << round << " fate " << s->fate);
            EXPECT_EQ(sup_thread_delete(s->handle), 0);
            // A second delete must find that the record no longer holds a thread. It reads the
            // record, so it has to come before the memory is freed.
            EXPECT_EQ(sup_thread_delete(s->handle), ESRCH);
            EXPECT_EQ(s->probe.runs.load(), s->fate == Stressed::killed_starting ? 0 : 1);
            delete s;
        }
    }
    // Must be set before the join, as the walker ends only when it sees this.
    walker.stop = true;
    walker.thread.join();
    EXPECT_GT(walker.walks.load(), 0);
    // Shows that the walker met listed threads at least once. Walks over an empty list would prove
    // nothing.
    EXPECT_GT(walker.max_seen.load(), 0);
    EXPECT_EQ(sup_thread_foreach([](sup_thread *) {}), 0);
}

TEST_F(Threads, TimerEntryOutOfRangeFailsStartUp)
{
    // The value 40 becomes 72, out of range. It passes initialisation and is rejected only when
    // the main thread is to take this priority at the end of start-up.
    start_with_map("OZL_TIMER,40\n");
    EXPECT_EQ(sup_posix_thread_start(), EINVAL);
}

// Without the right to real-time scheduling the system refuses the thread: the record then
// holds no thread, and resume, kill and delete fail cleanly on it.
TEST_F(Threads, FailedCreationLeavesAnInertRecord)
{
    // A value of -3 asks for real-time scheduling, which is what the child has given up the right
    // to.
    start_with_map("rt,-3,rt\n");
    EXPECT_EXIT(create_without_realtime_right(), testing::ExitedWithCode(0), "");
}

TEST(ThreadDeath, CreationBeforeInitIsFatal)
{
    // The child must begin without thread initialisation, which earlier tests in this process may
    // already have done.
    testing_board::death_tests_in_a_new_process();
    EXPECT_DEATH(
        {
            sup_thread rec;
            sup_thread_handle h;
            sup_thread_create(&h, &rec, 0, probe_entry, nullptr, 0, "x");
        },
        "");
    EXPECT_DEATH(sup_thread_resume(nullptr), "");
}

} // namespace
