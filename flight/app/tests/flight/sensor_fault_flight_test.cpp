// Sensor faults in hover, judged by where the plant went: a silent or frozen IMU stops the
// motors at once and leaves the drone at rest on the floor, the phone told; a battery reading
// out of range leaves the hover alone. And the phone's date and time set the drone's clock.
#include "board_flight.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>

#include "board_watch.h"
#include "flight_verdict.h"

namespace
{

constexpr const char *crash_daemon = "/usr/bin/tinkrd";
constexpr const char *defective_report = "/data/exceptions/generic_defective_sensors";

double mean_rpm(const sim_phone::PlantState &s)
{
    return (s.rpm[0] + s.rpm[1] + s.rpm[2] + s.rpm[3]) / 4;
}

double fastest_rpm(const sim_phone::PlantState &s)
{
    return std::max(
        {std::fabs(s.rpm[0]), std::fabs(s.rpm[1]), std::fabs(s.rpm[2]), std::fabs(s.rpm[3])});
}

double tilt_deg(const sim_phone::PlantState &s) // the CSV holds degrees
{
    constexpr double rad = M_PI / 180;
    return sim_phone::tilt_deg(s.roll * rad, s.pitch * rad);
}

class SensorFaultFlight : public BoardFlight
{
  protected:
    void SetUp() override
    {
        BoardFlight::SetUp();
        if (IsSkipped())
            return;
        // The crash-report daemon's program and its folder: with them the program writes its
        // exception reports.
        tree_.write(crash_daemon, "#!/bin/sh\n");
        tree_.write("/data/exceptions/.keep", "");
    }

    // The plant's trajectory as the phone recorded it, its attitude in degrees.
    std::vector<sim_phone::PlantState> rows() const
    {
        return sim_phone::read_trajectory(options_.trajectory_csv);
    }
    // The board's time when the script's step began; -1 when it never did.
    double began_s(const std::string &text) const
    {
        for (const sim_phone::Moment &m : report_.moments)
            if (m.state < 0 && m.step == text)
                return m.plant_s;
        return -1;
    }
};

struct ImuFault {
    const char *name;
    const char *fault;
    double stops_within_s; // from the fault's onset: its time to detect, and the motors' to slow
};

void PrintTo(const ImuFault &f, std::ostream *out)
{
    *out << f.name;
}

class ImuFaultFlight : public SensorFaultFlight, public ::testing::WithParamInterface<ImuFault>
{
};

TEST_P(ImuFaultFlight, TheMotorsStopAtOnceAndTheDroneLiesStillOnTheFloor)
{
    const ImuFault &f = GetParam();
    startProgram();
    std::string on = std::string("fault ") + f.fault;
    ASSERT_NO_FATAL_FAILURE(fly("flattrim\ntakeoff\nhover 2\n" + on +
                                "\nexpect emergency\nwait emergency\nrest\nhover 2\nclear " +
                                f.fault + "\nwait landed\nhover 2\n"));
    std::string log = program_->log();
    program_->stop();
    EXPECT_EQ(states(), (std::vector<int>{kLanded, kTakingOff, kHovering, kEmergency, kLanded}))
        << sim_phone::summary(report_);
    EXPECT_NE(log.find("IMU is defective"), std::string::npos);
    EXPECT_NE(log.find("Sensor 0 defect detected"), std::string::npos);
    EXPECT_NE(tree_.read(defective_report).find(" IMU KO\n"), std::string::npos);
    ASSERT_EQ(report_.sensors.size(), 1u) << sim_phone::summary(report_);
    EXPECT_NE(report_.sensors[0].find("IMU"), std::string::npos) << "the phone heard (0, 0)";

    auto trace = rows();
    // The fault's onset in the board's own trace, a sample every 5 ms of the plant's time: the
    // phone's step knows the board's time only ten times a second.
    auto onset = std::find_if(
        report_.samples.begin(), report_.samples.end(), [&](const sim_phone::PlantState &s) {
            return ("," + s.faults + ",").find(std::string(",") + f.fault + ",") !=
                   std::string::npos;
        });
    ASSERT_NE(onset, report_.samples.end()) << "the board never applied " << f.fault;
    const double faulted_s = onset->time_s;
    ASSERT_GT(faulted_s, 0);
    auto at = [&](double t) {
        return *std::find_if(trace.begin(), trace.end(),
                             [&](const sim_phone::PlantState &s) { return s.time_s >= t; });
    };
    const sim_phone::PlantState hovering = at(faulted_s);
    ASSERT_GT(mean_rpm(hovering), 3000) << "hovering when the fault came";
    // The first row with the rotors at half their hover speed, then 0.2 s more.
    auto stopping = std::find_if(trace.begin(), trace.end(), [&](const sim_phone::PlantState &s) {
        return s.time_s >= faulted_s && mean_rpm(s) < mean_rpm(hovering) / 2;
    });
    ASSERT_NE(stopping, trace.end()) << "the rotors never slowed down";
    // Read by the soak script.
    printf("fault %s: rotors at half speed %.0f ms after it\n", f.fault,
           1000 * (stopping->time_s - faulted_s));
    EXPECT_LT(stopping->time_s - faulted_s, f.stops_within_s);
    EXPECT_LT(tilt_deg(*stopping), 20) << "nearly level when the motors stopped";
    const double stopped_s = stopping->time_s + 0.2;
    const double cleared_s = began_s("wait landed");
    for (const auto &s : trace) {
        if (s.time_s >= stopped_s + 0.1 && s.time_s < cleared_s) {
            ASSERT_LT(fastest_rpm(s), 500) << "rotors on at " << s.time_s << " s";
        }
    }
    // At rest where it fell, its rotors still: no sliding.
    const sim_phone::PlantState &end = trace.back();
    const sim_phone::PlantState before_end = at(end.time_s - 1.5);
    EXPECT_EQ(end.contact, 1);
    EXPECT_LT(end.height_m, 0.1);
    EXPECT_LT(fastest_rpm(end), 1);
    EXPECT_LT(std::hypot(end.x - before_end.x, end.y - before_end.y), 0.02);
    // It fell with the speed it had, from where the motors stopped.
    EXPECT_LT(std::hypot(end.x - stopping->x, end.y - stopping->y), 0.5);
}

const ImuFault imu_faults[] = {
    {"Silent", "imu_silent", 0.4},
    {"Frozen", "imu_stuck", 0.5},
};

INSTANTIATE_TEST_SUITE_P(Board, ImuFaultFlight, ::testing::ValuesIn(imu_faults),
                         [](const auto &info) { return std::string(info.param.name); });

// An unreadable battery is no reading: the hover goes on level, each motor following the
// attitude loop, no battery alert and no landing.
TEST_F(SensorFaultFlight, ABatteryReadingOutOfRangeLeavesTheHoverAlone)
{
    startProgram();
    ASSERT_NO_FATAL_FAILURE(fly("flattrim\ntakeoff\nhover 2\nfault battery_out_of_range\n"
                                "hover 5\nclear battery_out_of_range\nland\nwait landed\n"));
    program_->stop();
    EXPECT_EQ(states(), (std::vector<int>{kLanded, kTakingOff, kHovering, kLanding, kLanded}))
        << sim_phone::summary(report_);
    const sim_phone::StepReport &faulty = step("hover 5");
    EXPECT_TRUE(airborne(faulty.states));
    EXPECT_NEAR(faulty.settled_height_m, options_.takeoff_height_m, 0.15);

    auto trace = rows();
    const double from = began_s("hover 5"), to = began_s("clear battery_out_of_range");
    ASSERT_GT(to, from + 3);
    std::vector<double> speeds[4];
    double most_tilt = 0;
    for (const auto &s : trace) {
        if (s.time_s < from || s.time_s >= to)
            continue;
        most_tilt = std::max(most_tilt, tilt_deg(s));
        for (int m = 0; m < 4; m++)
            speeds[m].push_back(s.rpm[m]);
    }
    EXPECT_LT(most_tilt, 10);
    for (int m = 0; m < 4; m++) {
        auto [low, high] = std::minmax_element(speeds[m].begin(), speeds[m].end());
        EXPECT_GT(*high - *low, 5) << "motor " << m << " follows the loop, not a frozen command";
    }
}

// The phone sends its date and time as it connects; the drone sets its clock (on the simulated
// board through the seam that records it, never the host's) and answers with it.
TEST_F(SensorFaultFlight, ThePhonesDateAndTimeSetTheDronesClock)
{
    startProgram();
    ASSERT_NO_FATAL_FAILURE(fly("flattrim\n"));
    program_->stop();
    ASSERT_FALSE(report_.date_sent.empty());
    EXPECT_EQ(report_.date_heard, report_.date_sent);
    EXPECT_EQ(report_.time_heard, report_.time_sent);
    ASSERT_GE(report_.clock_set_s, 0) << "the board recorded no setting";
    EXPECT_LT(std::llabs(report_.clock_set_s - static_cast<long long>(time(nullptr))), 300);
}

} // namespace
