// The plant's trajectory as the run tool writes it: the default flight's trajectory.csv holds a
// row for every sample period of the plant's time, with no hole, and the flip in it is one
// continuous turn of the pitch through 360 degrees, its loss of height told apart from the
// hover's error.
#include "board_flight.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

namespace
{

constexpr double sample_period_s = 0.005; // the board's trace
constexpr double flip_turn_deg = 360;
constexpr double turn_margin_deg = 30;  // the attitude before and after the turn
constexpr double largest_step_deg = 15; // between two samples: the flip turns at most ~1000 deg/s
constexpr double flip_loss_m = 0.3;     // the default flight's flip loses some 0.8 m

struct Row {
    double time_s, pitch_deg;
};

std::vector<Row> rows(const std::string &csv)
{
    std::ifstream in(csv);
    std::string line;
    std::getline(in, line); // the header
    std::vector<Row> all;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string field;
        std::vector<double> values;
        while (std::getline(fields, field, ','))
            values.push_back(std::stod(field));
        if (values.size() >= 7)
            all.push_back({values[0], values[6]});
    }
    return all;
}

using TrajectoryFlight = BoardFlight;

TEST_F(TrajectoryFlight, TheDefaultFlightHasEverySampleAndItsFlipIsOneTurn)
{
    startProgram();
    ASSERT_NO_FATAL_FAILURE(fly(sim_phone::default_script));
    const std::vector<Row> all = rows(options_.trajectory_csv);
    ASSERT_GT(all.size(), 2000u) << "ten seconds of the plant at least";
    for (size_t i = 1; i < all.size(); i++)
        ASSERT_NEAR(all[i].time_s - all[i - 1].time_s, sample_period_s, 1.5e-3)
            << "row " << i << " at plant " << all[i].time_s << " s";

    const sim_phone::StepReport &flip = step("flip front");
    const sim_phone::StepReport &after = step("hover 3");
    double first = NAN, lowest = INFINITY, highest = -INFINITY, largest_step = 0, last = NAN;
    for (const Row &r : all) {
        if (r.time_s < flip.begin_s || r.time_s > after.end_s)
            continue;
        if (std::isnan(first))
            first = r.pitch_deg;
        else
            largest_step = std::max(largest_step, std::fabs(r.pitch_deg - last));
        last = r.pitch_deg;
        lowest = std::min(lowest, r.pitch_deg);
        highest = std::max(highest, r.pitch_deg);
    }
    ASSERT_FALSE(std::isnan(first));
    // A front flip noses down: the pitch runs on down through a whole turn and stays there.
    EXPECT_LT(lowest, first - flip_turn_deg + turn_margin_deg);
    EXPECT_LT(highest, first + turn_margin_deg);
    EXPECT_NEAR(last, first - flip_turn_deg, turn_margin_deg);
    EXPECT_LT(largest_step, largest_step_deg);

    // The flip's loss of height is its own line, not the hover's error: that starts once the
    // flip has climbed back.
    ASSERT_EQ(report_.flips.size(), 1u) << sim_phone::summary(report_);
    const sim_phone::FlipHeight &loss = report_.flips[0];
    EXPECT_DOUBLE_EQ(loss.lowest_m, std::min(flip.lowest_m, after.lowest_m));
    EXPECT_GT(loss.start_m - loss.lowest_m, flip_loss_m) << sim_phone::summary(report_);
    EXPECT_LT(report_.largest_hover_error_m, (loss.start_m - loss.lowest_m) / 2)
        << sim_phone::summary(report_);
}

} // namespace
