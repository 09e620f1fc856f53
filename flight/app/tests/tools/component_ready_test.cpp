/*
 * Exercises COMPONENT_Wait_Ready along its two paths. With SYS_PROP_FD unset, the wait looks for a
 * marker file in a board tree that belongs to each test. With it set, the wait goes to the
 * property state.<component>, and the outcome is also read back from the recorded log.
 */
#include "component_ready.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "board_tree.h"
#include "kutils/sys_prop.h"
#include "qlog/qlog.h"

namespace
{

using clock_type = std::chrono::steady_clock;

long ms_since(clock_type::time_point since)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - since).count());
}

class ComponentReady : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The variable is looked up on each call, so a value left by another test would turn a
        // marker wait into a property wait.
        unsetenv("SYS_PROP_FD");
        qlog_record_clear();
    }
    testing_board::BoardTree tree_;
};

TEST_F(ComponentReady, WithoutThePropertyServiceOnlyTheCameraBridgeIsWaitedFor)
{
    auto start = clock_type::now();
    EXPECT_EQ(COMPONENT_Wait_Ready("media", -1), 0);
    EXPECT_LT(ms_since(start), 500);
    tree_.write(COMPONENT_ETRON_MARKER, "");
    EXPECT_EQ(COMPONENT_Wait_Ready("etron", -1), 0);
}

TEST_F(ComponentReady, TheCameraBridgeIsReadyWithinASecondOfItsMarker)
{
    clock_type::time_point marked;
    std::thread marker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        tree_.write(COMPONENT_ETRON_MARKER, "");
        marked = clock_type::now();
    });
    EXPECT_EQ(COMPONENT_Wait_Ready("etron", -1), 0);
    // The join orders the write of marked in the thread before its read below.
    marker.join();
    // One check period, with room for a loaded machine.
    EXPECT_LT(ms_since(marked), COMPONENT_MARKER_CHECK_MS + 1000);
}

TEST_F(ComponentReady, TheMarkerWaitHonoursItsTimeOut)
{
    auto start = clock_type::now();
    EXPECT_EQ(COMPONENT_Wait_Ready("etron", 50), -ETIMEDOUT);
    EXPECT_GE(ms_since(start), 50);
    // The last sleep is cut to the time left; sleeping a whole check period would break this
    // bound.
    EXPECT_LT(ms_since(start), COMPONENT_MARKER_CHECK_MS);
}

TEST_F(ComponentReady, WithThePropertyServiceTheStatePropertyIsWaitedFor)
{
    setenv("SYS_PROP_FD", "3", 1);
    sys_prop_set("state.media", "ready");
    EXPECT_EQ(COMPONENT_Wait_Ready("media", -1), 0);
    EXPECT_TRUE(qlog_record_logged("resuming execution now that component 'media' is ready\n"));
    // No test here sets state.etron, so the 30 ms run out.
    EXPECT_NE(COMPONENT_Wait_Ready("etron", 30), 0);
    EXPECT_TRUE(qlog_record_logged("timed out waiting for component 'etron'\n"));
}

} // namespace
