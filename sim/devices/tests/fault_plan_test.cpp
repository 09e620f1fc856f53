// The fault file's plan: what the phone writes is what the board reads, and the faults in force
// at an instant follow the switches up to it in their order.
#include "fault_plan.h"

#include <gtest/gtest.h>

namespace
{

using sim_devices::FaultPlan;
using sim_devices::parse_fault_plan;

TEST(FaultPlan, ReadsBackWhatItWrites)
{
    FaultPlan plan;
    plan.hold_ms = 8435;
    plan.switches = {{8435, "imu_stuck", true}, {8435, "no_echo", true}, {9000, "no_echo", false}};
    const std::string text = sim_devices::fault_plan_text(plan);
    EXPECT_EQ(text, "hold 8435\n8435 imu_stuck on\n8435 no_echo on\n9000 no_echo off\n");
    FaultPlan read = parse_fault_plan(text);
    EXPECT_EQ(read.hold_ms, 8435);
    ASSERT_EQ(read.switches.size(), 3u);
    EXPECT_EQ(read.switches[2].at_ms, 9000);
    EXPECT_EQ(read.switches[2].name, "no_echo");
    EXPECT_FALSE(read.switches[2].on);
    EXPECT_EQ(parse_fault_plan(sim_devices::fault_plan_text({})).hold_ms, -1);
}

TEST(FaultPlan, LeavesOutLinesItDoesNotKnow)
{
    const char *const bad[] = {
        "imu_stuck\n",
        "12 imu_stuck\n",
        "12 imu_stuck maybe\n",
        "-5 imu_stuck on\n",
        "12x imu_stuck on\n",
        "hold\n",
        "hold -1\n",
        "hold 12 13\n",
        "12 imu_stuck on x\n",
        "",
    };
    for (const char *text : bad) {
        SCOPED_TRACE(text);
        FaultPlan plan = parse_fault_plan(text);
        EXPECT_TRUE(plan.switches.empty());
        EXPECT_EQ(plan.hold_ms, -1);
    }
    EXPECT_EQ(parse_fault_plan("garbage\n40 no_echo on\n").switches.size(), 1u);
}

TEST(FaultPlan, TheFaultsInForceFollowTheSwitchesUpToTheInstant)
{
    const FaultPlan plan = parse_fault_plan("100 no_echo on\n100 imu_stuck on\n200 no_echo off\n"
                                            "200 no_echo on\n300 imu_stuck off\n300 imu_stuck on\n"
                                            "300 imu_stuck on\n400 baro_stuck off\n");
    const struct {
        long long at_ms;
        std::vector<std::string> on;
        long long next_ms;
    } cases[] = {
        {99, {}, 100},
        {100, {"no_echo", "imu_stuck"}, 200},
        {199, {"no_echo", "imu_stuck"}, 200},
        // Off then on at one instant: on, in the order switched on.
        {200, {"imu_stuck", "no_echo"}, 300},
        // On twice is on once.
        {300, {"no_echo", "imu_stuck"}, 400},
        // Off when it was never on changes nothing.
        {400, {"no_echo", "imu_stuck"}, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.at_ms);
        EXPECT_EQ(plan.on_at(c.at_ms), c.on);
        EXPECT_EQ(plan.next_switch_after(c.at_ms), c.next_ms);
    }
}

} // namespace
