#include "board_watch.h"
#include "phone_flight.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "board_tree.h"

namespace
{

TEST(BoardWatch, AStatusLineGivesThePlantState)
{
    sim_phone::PlantState s;
    ASSERT_TRUE(sim_phone::parse_status_line(
        "t=12.500 pos=0.100,-0.200,-0.950 vel=0.300,0.000,-0.400 rpy=0.0100,-0.0200,1.5700 "
        "rates=0.0000,-0.6000,0.8000 rpm=9000,9100,9200,9300 vbat=3.950 amps=2.10 "
        "charge=0.9900 contact=0 height=0.965 led=-",
        s));
    EXPECT_DOUBLE_EQ(s.time_s, 12.5);
    EXPECT_DOUBLE_EQ(s.yaw, 1.57);
    EXPECT_DOUBLE_EQ(s.speed_m_s, 0.5);
    EXPECT_DOUBLE_EQ(s.rate_rad_s, 1.0);
    EXPECT_DOUBLE_EQ(s.rpm[3], 9300);
    EXPECT_EQ(s.contact, 0);
    EXPECT_DOUBLE_EQ(s.height_m, 0.965);
    EXPECT_EQ(s.pressures, 0);
    EXPECT_EQ(s.faults, "");
    EXPECT_FALSE(sim_phone::parse_status_line("t=1.0 pos=", s));
}

// The board's line ends with the barometer's pressures read so far, the faults on, and the
// floor contacts begun with the speed the body hit the floor with at the last.
TEST(BoardWatch, AStatusLineGivesThePressuresReadTheFaultsOnAndTheImpacts)
{
    const std::string head =
        "t=1.000 pos=0,0,0 vel=0,0,0 rpy=0,0,0 rates=0,0,0 rpm=0,0,0,0 vbat=4 amps=0 "
        "charge=1 contact=1 height=0 led=-";
    const struct {
        const char *tail;
        int pressures;
        const char *faults;
        int impacts;
        double impact_m_s;
    } cases[] = {
        {" pressures=752 faults=-", 752, "", 0, 0},
        {" pressures=3 faults=imu_silent impacts=0 impact=0.000", 3, "imu_silent", 0, 0},
        {" pressures=0 faults=imu_stuck,baro_stuck impacts=3 impact=1.875", 0,
         "imu_stuck,baro_stuck", 3, 1.875},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.tail);
        sim_phone::PlantState s;
        s.faults = "stale";
        ASSERT_TRUE(sim_phone::parse_status_line(head + c.tail, s));
        EXPECT_EQ(s.pressures, c.pressures);
        EXPECT_EQ(s.faults, c.faults);
        EXPECT_EQ(s.impacts, c.impacts);
        EXPECT_DOUBLE_EQ(s.impact_m_s, c.impact_m_s);
    }
}

// The board appends its trace as the plant runs: a read hands on each whole line once, and a
// line the board is still writing only once it is ended.
TEST(BoardWatch, AGrowingFileGivesEachWholeLineOnce)
{
    testing_board::BoardTree tree;
    const std::string path = tree.path("/tmp/trace");
    sim_phone::GrowingFile file(path);
    EXPECT_TRUE(file.read().empty()) << "no file yet";
    std::ofstream out(path);
    out << "t=0.005 a\nt=0.010 b\nt=0.0" << std::flush;
    EXPECT_EQ(file.read(), (std::vector<std::string>{"t=0.005 a", "t=0.010 b"}));
    EXPECT_TRUE(file.read().empty());
    out << "15 c\n" << std::flush;
    EXPECT_EQ(file.read(), std::vector<std::string>{"t=0.015 c"});
}

// The phone reads the trace as the board writes it: a wait ends at the file's next write, not
// at its longest.
TEST(BoardWatch, AGrowingFilesWaitEndsAtItsNextWrite)
{
    testing_board::BoardTree tree;
    const std::string path = tree.path("/tmp/trace");
    std::ofstream out(path);
    sim_phone::GrowingFile file(path);
    EXPECT_TRUE(file.read().empty());
    const auto longest = std::chrono::seconds(60);
    const auto start = std::chrono::steady_clock::now();
    std::thread writer([&out] { out << "t=0.005 a\n" << std::flush; });
    file.wait(longest);
    writer.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, longest / 2);
    EXPECT_EQ(file.read(), std::vector<std::string>{"t=0.005 a"});
}

TEST(BoardWatch, TheSummaryTellsTouchDownsFlipsTheCeilingAndStalls)
{
    sim_phone::FlightReport report;
    report.touch_downs = {{12.5, 0.42}, {30.25, 3.1}};
    report.flips = {{20.62, 2.0, 1.2}};
    report.largest_hover_error_m = 0.14;
    report.held_height_m = 2.01;
    report.error_step = "hover 3";
    report.ceiling_m = 2;
    report.above_ceiling_m = 0.31;
    report.above_ceiling_at_s = 20.04;
    report.plant_time_s = 30;
    report.wall_time_s = 60;
    report.stalls = 2;
    report.stalled_s = 7.5;
    report.longest_stall_s = 6;
    report.longest_stall_at_s = 14.2;
    report.failure = "plant 30.25 s (wall 58.0 s): crash: the body on the floor at 3.1 m/s";
    const std::string text = sim_phone::summary(report);
    for (const char *line :
         {"touch-downs (the speed at impact):\n  plant 12.50 s: 0.42 m/s\n  plant 30.25 s: "
          "3.10 m/s\n",
          "largest height error while hovering: 0.140 m (asked to hold 2.01 m; in hover 3)\n",
          "flip: lowest 1.20 m, 0.80 m below its start (at plant 20.62 s)\n",
          "largest height above the ceiling of 2.00 m: 0.310 m (at plant 20.04 s)\n",
          "time: 30.0 s of the plant in 60.0 s of the wall (0.50); the plant stood still 2 "
          "times, 7.5 s of the wall in all, the longest 6.0 s from plant 14.20 s\n",
          "FAILED at plant 30.25 s (wall 58.0 s): crash"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\nin\n" << text;
}

// A front flip sampled every 72 degrees of its turn, as the board's status line gives it:
// Euler angles that wrap. Continuous, the pitch turns once through 360 degrees and the roll
// and yaw stay where they were.
TEST(BoardWatch, AFlipIsOneContinuousTurn)
{
    constexpr double deg = M_PI / 180;
    std::array<double, 3> last = {0, 0, 90};
    for (int step = 1; step <= 5; step++) {
        const double turn = 72.0 * step;
        // The body turned about its pitch axis, heading 90: as the board writes it.
        const double c = std::cos(turn * deg), s = std::sin(turn * deg);
        const double roll = c >= 0 ? 0 : M_PI, pitch = std::asin(s),
                     yaw = (c >= 0 ? 90 : -90) * deg;
        SCOPED_TRACE(turn);
        last = sim_phone::continuous_attitude_deg(last, roll, pitch, yaw);
        EXPECT_NEAR(last[0], 0, 1e-6);
        EXPECT_NEAR(last[1], turn, 1e-6);
        EXPECT_NEAR(last[2], 90, 1e-6);
    }
    // A yaw past 180 goes on to 190 rather than back to -170.
    auto turned = sim_phone::continuous_attitude_deg({0, 0, 175}, 0, 0, -170 * deg);
    EXPECT_NEAR(turned[2], 190, 1e-6);
}

TEST(BoardWatch, TheTakeOffHeightIsTheVariantsChoiceOfTheCommonSet)
{
    testing_board::BoardTree tree;
    tree.write("/etc/nimbral/common/root.cfg",
               "takeOffHeightSet = (\n    \"takeOffHeight\",\n    (\"Default\", 1.0),\n"
               "    (\"Low\", 0.6)\n);\n");
    EXPECT_DOUBLE_EQ(sim_phone::configured_takeoff_height(tree.root(), "brick", 2), 1.0);
    tree.write("/etc/nimbral/brick/root.cfg", "takeOffHeight = \"Low\";\n");
    EXPECT_DOUBLE_EQ(sim_phone::configured_takeoff_height(tree.root(), "brick", 2), 0.6);
    tree.write("/etc/nimbral/brick/root.cfg", "takeOffHeight = \"High\";\n");
    EXPECT_DOUBLE_EQ(sim_phone::configured_takeoff_height(tree.root(), "brick", 2), 2);
}

} // namespace
