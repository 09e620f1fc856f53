/*
 * Checks how the debug logs of a boot are rotated, on a board tree with its debug folder under
 * /dbg. The fixture makes the archives folder, and make_current lays out the current one with or
 * without a log. Rotation depends on the boot count property, so it is set before the call.
 */
#include "debug_logs.h"

#include <gtest/gtest.h>

#include "board_tree.h"
#include "kutils/sys_prop.h"

namespace
{

class DebugLogs : public ::testing::Test
{
  protected:
    void SetUp() override { tree_.mkdir("/dbg/debug/archives"); }
    void make_current(bool with_log)
    {
        tree_.mkdir("/dbg/debug/current/logs");
        if (with_log)
            tree_.write("/dbg/debug/current/logs/boot.log", "x");
    }
    testing_board::BoardTree tree_;
};

TEST_F(DebugLogs, RotateTakesTheNextIndexOfTheBoot)
{
    sys_prop_set("persist.bootcount", "7");
    // For boot 7 only 7_1, 7_3 and the archive 7_4 count, so the next index is 4 + 1 = 5. Boot 6
    // has higher indexes, 7_x has no number and 77_8 only shares the first digit.
    for (const char *dir : {"/dbg/debug/7_1", "/dbg/debug/7_3", "/dbg/debug/6_9", "/dbg/debug/7_x",
                            "/dbg/debug/77_8"})
        tree_.mkdir(dir);
    tree_.write("/dbg/debug/archives/7_4.tar.lzo", "");
    tree_.write("/dbg/debug/archives/6_12.tar.lzo", "");
    make_current(true);
    ASSERT_EQ(debug_rotate("/dbg"), 0);
    EXPECT_TRUE(tree_.exists("/dbg/debug/7_5/7_5/logs/boot.log"));
    EXPECT_TRUE(tree_.exists("/dbg/debug/current"));
    EXPECT_FALSE(tree_.exists("/dbg/debug/current/logs"));
}

TEST_F(DebugLogs, CurrentIsEmptyOnlyWhenNothingWasLogged)
{
    EXPECT_EQ(debug_current_is_empty("/dbg"), 0) << "missing current";
    make_current(false);
    EXPECT_EQ(debug_current_is_empty("/dbg"), 1);
    make_current(true);
    EXPECT_EQ(debug_current_is_empty("/dbg"), 0);
}

TEST_F(DebugLogs, RotateRefusesANegativeBootCount)
{
    sys_prop_set("persist.bootcount", "-3");
    make_current(true);
    EXPECT_EQ(debug_rotate("/dbg"), -1);
    EXPECT_TRUE(tree_.exists("/dbg/debug/current/logs/boot.log"));
}

} // namespace
