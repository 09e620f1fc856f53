// The system's main job end to end: tamber-prog unchanged on the simulated board, flown by
// the scripted phone over the relay's control channel and the local link. A flight costs
// real time, so one flight serves every check.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <sstream>

#include "board_program.h"
#include "board_tree.h"
#include "emulator.h"
#include "lines_in_order.h"
#include "phone_flight.h"
#include "phone_script.h"
#include "private_loopback.h"

namespace
{

constexpr double height_tolerance_m = 0.15;
const int kInit = sim_phone::flying_state_named("init");
const int kHovering = sim_phone::flying_state_named("hovering");
const int kFlying = sim_phone::flying_state_named("flying");

// Hovering, or flying while no piloting is asked, throughout.
bool airborne(const std::vector<int> &states)
{
    return !states.empty() && std::all_of(states.begin(), states.end(), [](int s) {
        return s == kHovering || s == kFlying;
    });
}

const char *const script = R"(flattrim
takeoff
hover 3
garbage 2
silence 6
hover 3
land
wait landed
)";

class Flight : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        BOARD_SKIP_UNDER_EMULATOR(testing_board::no_board_exec);
        QXNETWORK_PRIVATE_LOOPBACK_OR_SKIP();
        std::string error;
        ASSERT_TRUE(sim_phone::make_board_tree(
            tree_.root(), {SIM_BOARD_TREE, NIMBRAL_SHIPPED_CONFIG, SETTINGS_DEFAULTS_SOURCE},
            error))
            << error;
        program_ = std::make_unique<sim_phone::BoardProgram>(sim_phone::BoardProgram::Paths{
            tree_.root(), PROPD_PATH, TAMBER_PROG_PATH, SIM_PRELOAD,
            tree_.path("/tmp/tamber-prog.log")});
        ASSERT_TRUE(program_->start(error)) << error;
    }

    void TearDown() override
    {
        // The whole log of a failed flight, for what the tail does not show.
        if (HasFailure() && program_) {
            std::ofstream("flight-test-tamber-prog.log") << program_->log();
            std::cout << "the program's log: flight-test-tamber-prog.log in the test's folder\n";
        }
    }

    // The step of the report that the script line names (the first when repeated).
    const sim_phone::StepReport &step(const std::string &text)
    {
        for (const auto &s : report_.steps)
            if (s.text == text)
                return s;
        static const sim_phone::StepReport none;
        ADD_FAILURE() << "no step " << text;
        return none;
    }

    testing_board::BoardTree tree_;
    std::unique_ptr<sim_phone::BoardProgram> program_;
    sim_phone::FlightReport report_;
};

TEST_F(Flight, TakesOffHoversThroughGarbageAndALostLinkAndLands)
{
    std::istringstream in(script);
    std::string error;
    auto steps = sim_phone::parse_script(in, error);
    ASSERT_FALSE(steps.empty()) << error;
    sim_phone::FlightOptions options;
    options.board_root = tree_.root();
    options.trajectory_csv = tree_.path("/tmp/trajectory.csv");
    options.takeoff_height_m =
        sim_phone::configured_takeoff_height(tree_.root(), "brick", -1);
    options.program_running = [this] { return program_->running(); };
    ASSERT_GT(options.takeoff_height_m, 0);
    report_ = sim_phone::fly(steps, options);
    int status = program_->stop();
    std::string log = program_->log();
    ASSERT_EQ(report_.failure, "") << sim_phone::summary(report_) << program_->log_tail(40);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    // After the engine's init: landed, taking off, hovering, landing, landed, nothing else,
    // whatever came between. Flying counts as hovering: the engine says so when its position
    // hold lags (the vision on a loaded host), with no piloting asked.
    std::vector<int> states;
    for (int state : report_.states) {
        int seen = state == kFlying ? kHovering : state;
        if (state != kInit && (states.empty() || states.back() != seen))
            states.push_back(seen);
    }
    EXPECT_EQ(states, (std::vector<int>{0, 1, 2, 4, 0})) << sim_phone::summary(report_);
    EXPECT_EQ(report_.acked, report_.acked_sent);
    EXPECT_GT(report_.acked_sent, 0);
    const double target = options.takeoff_height_m;
    EXPECT_NEAR(step("hover 3").settled_height_m, target, height_tolerance_m);

    // The malformed stream: still hovering, the drops logged.
    const auto &garbage = step("garbage 2");
    EXPECT_TRUE(airborne(garbage.states));
    EXPECT_GT(garbage.lowest_m, target - height_tolerance_m);
    EXPECT_LT(garbage.highest_m, target + height_tolerance_m);
    EXPECT_NE(log.find("while decoding command"), std::string::npos);

    // The lost link: the go-down request, then its end once the phone is back; hovering again.
    EXPECT_TRUE(testing_app::in_order(log, {"Network disconnection detected",
                               "behaviour platform : Connection lost", "Going down to 2m",
                               "go down request is set to 1", "Connection from BLERelay...",
                               "behaviour platform : Connection back",
                               "go down request is set to 0"}));
    const auto &after = report_.steps[report_.steps.size() - 3];
    ASSERT_EQ(after.text, "hover 3");
    EXPECT_TRUE(airborne(after.states));
    EXPECT_NEAR(after.settled_height_m, target, height_tolerance_m);
    EXPECT_EQ(log.find("Sanitizer"), std::string::npos);
    EXPECT_EQ(log.find("runtime error"), std::string::npos);
}

} // namespace
