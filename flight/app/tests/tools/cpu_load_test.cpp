/*
 * Tests the /proc readers and the load report, partly on a fixed stat line and partly on live
 * processes and threads. The results are checked in the filled records and in the text logged
 * under rezodadavo, which is why the log is cleared right before the report under test.
 */
#include "cpu_load.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <future>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform_threads.h"

namespace
{

class CpuLoad : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        testing_drivers::start_platform_threads();
        testing_drivers::clear_log();
    }
    // Counts the log entries equal to the whole text, newline included; a partial match does not
    // count.
    static int lines(const std::string &text)
    {
        auto all = testing_drivers::logged("rezodadavo");
        return static_cast<int>(std::count(all.begin(), all.end(), text));
    }
};

TEST_F(CpuLoad, ParsesTheNameAndTheFourTimesAfterIt)
{
    CPU_Load_thread_t t{};
    // After the name, S is field 3 and 1 is field 4, so field n holds n - 3: fields 14 to 17 read
    // 11 to 14.
    CPU_Load_Parse_Stat(&t, "42 (Behaviour) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18\n");
    EXPECT_STREQ(t.name, "Behaviour");
    EXPECT_EQ(t.user_time, 11u);
    EXPECT_EQ(t.kernel_time, 12u);
    EXPECT_EQ(t.children_user_time, 13);
    EXPECT_EQ(t.children_kernel_time, 14);
}

TEST_F(CpuLoad, AReportWithoutAProcessIdListsTheProgramAndTheSystemLoad)
{
    CPU_Load_time_t start{};
    CPU_Load_Snapshot(&start);
    EXPECT_GT(start.total, 0u);
    EXPECT_EQ(start.total, start.busy + start.idle);
    testing_drivers::clear_log();
    CPU_Load_Report(&start, -1, cpu_charge_thread_info);
    EXPECT_EQ(lines("List of monitored threads\n\n"), 1);
    EXPECT_EQ(lines("List of monitored process\n\n"), 1);
    EXPECT_EQ(lines("cpu_charge\n\n"), 1);
    // The thread_count line belongs to the branch for a second process, which -1 skips.
    EXPECT_FALSE(testing_drivers::logged_containing("rezodadavo", "thread_count"));
    EXPECT_TRUE(testing_drivers::logged_containing("rezodadavo", "percent cpu_charge : "));
}

TEST_F(CpuLoad, AProcessWithFewerThreadsAtTheReportIsPairedByPosition)
{
    // The child writes its byte after renaming itself, so once the read returns the new name is in
    // /proc.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    if (child == 0) {
        prctl(PR_SET_NAME, "lonechild");
        char byte = 1;
        (void)!write(ready[1], &byte, 1);
        // Keeps the child alive, and so its /proc entries readable, until the parent kills it.
        pause();
        _exit(0);
    }
    char byte;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    // The start had five records; the child now has its process line and its threads.
    CPU_Load_thread_t start_table[CPU_LOAD_MAX_THREADS]{};
    // More start records than the child has now. A difference takes its name from the current
    // record, so no "old" name may reach the log.
    for (int i = 0; i < 5; i++)
        snprintf(start_table[i].name, sizeof start_table[i].name, "old%d", i);
    CPU_Load_thread_t own[CPU_LOAD_MAX_THREADS];
    uint8_t own_count = 0;
    CPU_Load_List_Threads(getpid(), own, &own_count);
    CPU_Load_time_t start{};
    CPU_Load_Snapshot(&start);
    testing_drivers::clear_log();
    CPU_Load_Report(&start, child, start_table);
    // A sanitizer may give the child a thread of its own: count what the child has.
    CPU_Load_thread_t theirs[CPU_LOAD_MAX_THREADS];
    uint8_t their_count = 0;
    CPU_Load_List_Threads(child, theirs, &their_count);
    // Killed after the last listing, because that needs the child's task folder; waitpid then
    // reaps it.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(lines("thread_count : " + std::to_string(own_count + their_count) + "\n"), 1);
    EXPECT_TRUE(testing_drivers::logged_containing("rezodadavo", "      lonechild\t\t %_usr"));
    EXPECT_FALSE(testing_drivers::logged_containing("rezodadavo", "old"));
}

TEST_F(CpuLoad, AFullTableIgnoresTheRestInAscendingOrder)
{
    std::promise<void> release;
    // Each thread blocks on its copy of the shared future, so they are all still listed when the
    // table is filled.
    std::shared_future<void> go = release.get_future().share();
    std::vector<std::thread> threads;
    // With more threads than records, the table is full before the process line is reached, so
    // every record below has process 0.
    for (int i = 0; i < CPU_LOAD_MAX_THREADS + 5; i++)
        threads.emplace_back([go] { go.wait(); });
    CPU_Load_thread_t table[CPU_LOAD_MAX_THREADS];
    uint8_t count = 0;
    CPU_Load_List_Threads(getpid(), table, &count);
    release.set_value();
    for (auto &t : threads)
        t.join();
    ASSERT_EQ(count, CPU_LOAD_MAX_THREADS);
    // On Linux the main thread's id equals the process id.
    EXPECT_EQ(table[0].id, getpid());
    for (int i = 1; i < count; i++) {
        EXPECT_LT(table[i - 1].id, table[i].id);
        EXPECT_EQ(table[i].process, 0);
    }
}

} // namespace
