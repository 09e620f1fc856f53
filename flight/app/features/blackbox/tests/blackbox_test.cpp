/*
 * Runs the real recorder thread on a board tree whose files the tests prepare and read back. A
 * test creates the context, may hand over records before the start because the pool and the
 * semaphore keep them, then starts the thread and watches files, log lines and the pool's block
 * count. The thread works on its own time, so its results are polled with eventually. TearDown
 * stops a thread that still runs before it deletes the context and then the tree.
 */
#include "blackbox.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <memory>
#include <string>

#include "board_tree.h"
#include "command_line.h"
#include "eventually.h"
#include "platform_threads.h"
#include "qlog/qlog.h"

namespace
{

using testing_drivers::logged_containing;
using clock_type = std::chrono::steady_clock;

std::string file_name(int n)
{
    return BLACKBOX_FILE_PREFIX + std::to_string(n);
}

class Blackbox : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        testing_drivers::start_platform_threads();
        testing_drivers::clear_log();
        tree_ = std::make_unique<testing_board::BoardTree>();
        tree_->write("/dev/cpuctl/others/tasks", ""); // where the new thread goes
        // Unset before and after each test, because one test sets it to keep the media from
        // getting ready.
        unsetenv("SYS_PROP_FD");
        // The writer clears this flag when a write or flush fails, so it is set afresh for each
        // test.
        commandLine_data.blackbox_enabled = 1;
    }
    void TearDown() override
    {
        if (started_)
            BLACKBOX_Stop(context_);
        BLACKBOX_Delete(&context_);
        unsetenv("SYS_PROP_FD");
        tree_.reset();
    }

    void create()
    {
        context_ = BLACKBOX_New();
        ASSERT_NE(context_, nullptr);
    }
    void start()
    {
        ASSERT_EQ(BLACKBOX_Start(context_), BLACKBOX_OK);
        // Reached only when the start succeeded, so TearDown does not stop a thread that was never
        // made.
        started_ = true;
    }
    // One record handed over as the control thread does it.
    void hand_over(const std::string &bytes)
    {
        // Reserve may return null while the writer holds the pool; the tests call this before
        // start(), when nothing else uses it.
        void *block = BLACKBOX_Reserve(context_, static_cast<uint32_t>(bytes.size()));
        ASSERT_NE(block, nullptr);
        memcpy(block, bytes.data(), bytes.size());
        BLACKBOX_Commit(context_);
    }
    // Blocks still held, read under the pool's lock while the writer runs.
    uint32_t pool_count()
    {
        karvo_fifo_memorypool_lock(context_->pool);
        uint32_t count = context_->pool->count;
        karvo_fifo_memorypool_unlock(context_->pool);
        return count;
    }
    // How long a stop took, in ms.
    long stop()
    {
        auto start = clock_type::now();
        BLACKBOX_Stop(context_);
        // Keeps TearDown from stopping the recorder a second time.
        started_ = false;
        return static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - start)
                .count());
    }

    std::unique_ptr<testing_board::BoardTree> tree_; // after the platform's own
    BLACKBOX_context_t *context_ = nullptr;
    bool started_ = false;
};

TEST_F(Blackbox, ThePoolSizeFallsBackForAnUnreadableOrTooSmallValue)
{
    struct Case {
        const char *value;
        uint32_t size;
        bool refused;
    } cases[] = {
        {"", 2560000, false},
        {"639999", 2560000, true},
        {"abc", 2560000, true},
        {"640000", 640000, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        testing_drivers::clear_log();
        tree_->write("/data/properties/persist.tamber-prog.bbxfifosize", c.value);
        create();
        EXPECT_EQ(context_->pool->total_size, c.size);
        EXPECT_EQ(logged_containing("rezodadavo", std::string("Invalid value of bbxfifosize (") +
                                                      c.value + "), min : 640000"),
                  c.refused);
        // Each case makes its own context, so this one goes first; context_ is null afterwards and
        // TearDown has nothing left to delete.
        BLACKBOX_Delete(&context_);
    }
}

TEST_F(Blackbox, ANewFileTakesTheFirstFreeNumberAndStartsWithTheHeader)
{
    // Numbers 0 to 4 are taken, so the writer tries five names in vain and creates number 5.
    for (int n = 0; n < 5; n++)
        tree_->write(file_name(n), "kept");
    create();
    hand_over("HEADER");
    hand_over(std::string("\x01\x02\x03\x04", 4));
    start();
    // The file exists before its records do, so the wait is for the full size: 6 bytes of header
    // and 4 of record.
    ASSERT_TRUE(testing_board::eventually(
        [&] { return tree_->exists(file_name(5)) && tree_->read(file_name(5)).size() == 10; }));
    EXPECT_EQ(tree_->read(file_name(5)), std::string("HEADER\x01\x02\x03\x04", 10));
    for (int n = 0; n < 5; n++)
        EXPECT_EQ(tree_->read(file_name(n)), "kept");
    EXPECT_TRUE(logged_containing("BLACKBOX", "  blackbox " + file_name(4) + " already exists"));
    // A block is freed only after its write and flush, so the file can be complete while the pool
    // still holds the last one.
    EXPECT_TRUE(testing_board::eventually([&] { return pool_count() == 0; }));
}

TEST_F(Blackbox, WithEveryNumberTakenTheRecorderEndsAndKeepsItsBlocks)
{
    // Fills numbers 0 to 99, every one the writer tries.
    for (int n = 0; n < BLACKBOX_MAX_FILES; n++)
        tree_->write(file_name(n), "");
    create();
    hand_over("HEADER");
    start();
    EXPECT_TRUE(testing_board::eventually([] {
        return logged_containing("BLACKBOX", std::string("Unable to create a blackbox in ") +
                                                 BLACKBOX_FILE_PREFIX);
    }));
    stop();
    // Read without the pool's lock, as the thread has ended. The header's block is still there
    // because the writer gave up before it took any record.
    EXPECT_EQ(context_->pool->count, 1u);
}

// The bound: one stop-check step, with room for a loaded machine.
constexpr long prompt_ms = BLACKBOX_STOP_CHECK_MS + 2000;

TEST_F(Blackbox, AStopWithAnEmptyPoolClosesTheFilePromptly)
{
    create();
    start();
    // The file shows that the thread is past the media wait. With no record it then waits on the
    // semaphore without a time limit, so a prompt end depends on the post in BLACKBOX_Stop.
    ASSERT_TRUE(testing_board::eventually([&] { return tree_->exists(file_name(0)); }));
    EXPECT_LT(stop(), prompt_ms);
}

TEST_F(Blackbox, AStopWhileWaitingForTheMediaReturnsPromptly)
{
    create();
    // Cleared so that the time-out line awaited below comes from this run.
    qlog_record_clear();
    setenv("SYS_PROP_FD", "-1", 1); // the media wait now watches "state.media", never ready
    start();
    ASSERT_TRUE(testing_board::eventually(
        [] { return qlog_record_logged("timed out waiting for component 'media'\n") != 0; }));
    EXPECT_LT(stop(), prompt_ms);
    // The file is created only after the media wait, so a stop during that wait leaves none.
    EXPECT_FALSE(tree_->exists(file_name(0)));
}

} // namespace
