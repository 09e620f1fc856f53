// The system's main job end to end: tamber-prog unchanged on the simulated board, flown by
// the scripted phone over the relay's control channel and the local link. A flight costs
// real time, so one flight serves every check.
#include "board_flight.h"

#include <sys/wait.h>

#include "lines_in_order.h"

namespace
{

constexpr double height_tolerance_m = 0.15;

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
