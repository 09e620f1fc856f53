// The system's main job end to end: tamber-prog unchanged on the simulated board, flown by
// the scripted phone over the relay's control channel and the local link. A flight costs
// real time, so one flight serves every check.
#include "board_flight.h"

#include <sys/wait.h>

#include <fstream>
#include <iterator>

#include "flight_log.h"
#include "lines_in_order.h"

namespace
{

constexpr double flight_height_tolerance_m = 0.15;
// The flight log's record, as the program writes it.
const std::vector<std::string> record_fields = {"time",
                                                "battery_level",
                                                "controller_gps_longitude",
                                                "controller_gps_latitude",
                                                "flying_state",
                                                "alert_state",
                                                "speed_vx",
                                                "speed_vy",
                                                "speed_vz",
                                                "angle_phi",
                                                "angle_theta",
                                                "angle_psi",
                                                "altitude",
                                                "flip_type",
                                                "baro_temp",
                                                "imu_temp",
                                                "pwm_motor_0",
                                                "pwm_motor_1",
                                                "pwm_motor_2",
                                                "pwm_motor_3",
                                                "pcmd_count"};
constexpr size_t record_size = 83;

const char *const script = R"(flattrim
takeoff
hover 3
garbage 2
silence 6
hover 3
land
wait landed
)";

using Flight = BoardFlight;

TEST_F(Flight, TakesOffHoversThroughGarbageAndALostLinkAndLands)
{
    startProgram();
    ASSERT_NO_FATAL_FAILURE(fly(script));
    int status = program_->stop();
    std::string log = program_->log();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    // After the engine's init: landed, taking off, hovering, landing, landed, nothing else,
    // whatever came between. Flying counts as hovering: the engine says so when its position
    // hold lags (the vision on a loaded host), with no piloting asked.
    EXPECT_EQ(states(), (std::vector<int>{kLanded, kTakingOff, kHovering, kLanding, kLanded}))
        << sim_phone::summary(report_);
    EXPECT_EQ(report_.acked, report_.acked_sent);
    EXPECT_GT(report_.acked_sent, 0);
    const double target = options_.takeoff_height_m;
    EXPECT_NEAR(step("hover 3").settled_height_m, target, flight_height_tolerance_m);

    // The malformed stream: still hovering, the drops logged.
    const auto &garbage = step("garbage 2");
    EXPECT_TRUE(airborne(garbage.states));
    EXPECT_GT(garbage.lowest_m, target - flight_height_tolerance_m);
    EXPECT_LT(garbage.highest_m, target + flight_height_tolerance_m);
    EXPECT_NE(log.find("while decoding command"), std::string::npos);

    // The lost link: the go-down request, then its end once the phone is back; hovering again.
    EXPECT_TRUE(testing_app::in_order(
        log, {"Network disconnection detected", "behaviour platform : Connection lost",
              "Going down to 2m", "go down request is set to 1", "Connection from BLERelay...",
              "behaviour platform : Connection back", "go down request is set to 0"}));
    const auto &after = report_.steps[report_.steps.size() - 3];
    ASSERT_EQ(after.text, "hover 3");
    EXPECT_TRUE(airborne(after.states));
    EXPECT_NEAR(after.settled_height_m, target, flight_height_tolerance_m);
    EXPECT_EQ(log.find("Sanitizer"), std::string::npos);
    EXPECT_EQ(log.find("runtime error"), std::string::npos);

    // The flight's log, kept at landing, read by the phone's decoder and written as CSV: every
    // field of the record, every record, the battery known from the first one on.
    const auto runs = files("/data", ".pud");
    ASSERT_EQ(runs.size(), 1u);
    sim_phone::FlightLog flight_log;
    std::string error;
    ASSERT_TRUE(sim_phone::read_flight_log(runs[0], flight_log, error)) << error;
    std::vector<std::string> names;
    for (const auto &field : flight_log.fields)
        names.push_back(field.name);
    EXPECT_EQ(names, record_fields);
    std::ifstream file(runs[0], std::ios::binary);
    const std::string run((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const size_t header = run.find('\0') + 1;
    EXPECT_EQ(flight_log.records.size(), (run.size() - header) / record_size);
    EXPECT_GE(flight_log.records.size(), 10u) << "two records a second at least";
    const int battery = flight_log.column("battery_level");
    for (const auto &record : flight_log.records)
        EXPECT_GT(record[static_cast<size_t>(battery)], 0) << "battery_level";
    const std::string csv = tree_.path("/tmp/flight_log.csv");
    ASSERT_TRUE(sim_phone::write_flight_log_csv(flight_log, csv));
    std::ifstream rows(csv);
    std::string first;
    std::getline(rows, first);
    std::string expected_header;
    for (const std::string &name : record_fields)
        expected_header += (expected_header.empty() ? "" : ",") + name;
    EXPECT_EQ(first, expected_header);
    size_t lines = 0;
    for (std::string row; std::getline(rows, row);)
        lines++;
    EXPECT_EQ(lines, flight_log.records.size());
}

} // namespace
