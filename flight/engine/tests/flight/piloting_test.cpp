// The pilot's sticks and requests while hovering.
#include "closed_loop.h"
#include "control_events.h"
#include "mirel_config_manager.h"
#include "nimbral.h"
#include "notification_codes.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace
{

constexpr double pilotingRadToDeg = 180.0 / M_PI;

double rollOf(const Eigen::Quaterniond &q)
{
    return std::atan2(2 * (q.w() * q.x() + q.y() * q.z()), 1 - 2 * (q.x() * q.x() + q.y() * q.y()));
}

TEST_F(ClosedLoop, ARollStickStepIsFollowedWithinTwoDegreesWithoutMuchOvershoot)
{
    testing_board::in_fresh_process([&] {
        start();
        ASSERT_TRUE(takeOffAndHover());
        fly(1.0);
        const double rate =
            Mirel::ConfigManager::get()->maxAngularRateRef * pilotingRadToDeg * 0.005;
        ASSERT_EQ(NIMBRAL_pcmd_command(1, 0.0f, 0.5f, 0.0f, 0.0f), 0);
        // The stick's input, filtered by the engine, then followed at the reference's rate limit.
        double reference = 0, step_s = 0, peak = 0, worstAfter = 0;
        fly(0.6, [&] {
            step_s += 0.005;
            double input = data().controllerTiltYawAnglesInput.x() * pilotingRadToDeg;
            reference += std::clamp(input - reference, -rate, rate);
            double roll = rollOf(truth().attitude) * pilotingRadToDeg;
            peak = std::max(peak, roll);
            if (step_s >= 0.3)
                worstAfter = std::max(worstAfter, std::fabs(roll - reference));
            return false;
        });
        EXPECT_EQ(state(), Mirel::STATE_FLYING);
        NIMBRAL_pcmd_command(0, 0.0f, 0.0f, 0.0f, 0.0f);
        const double target = 0.5 * 15.0; // half the default greatest tilt
        EXPECT_NEAR(reference, target, 0.1);
        EXPECT_LT(worstAfter, 2.0) << "degrees off the rate-limited reference";
        EXPECT_LT(peak, target * 1.15) << "overshoot";
    });
}

TEST_F(ClosedLoop, ReleasedSticksStopTheDroneThenItHovers)
{
    testing_board::in_fresh_process([&] {
        start();
        ASSERT_TRUE(takeOffAndHover());
        ASSERT_EQ(NIMBRAL_pcmd_command(1, 0.3f, 0.0f, 0.0f, 0.0f), 0);
        ASSERT_TRUE(flyUntilState(Mirel::STATE_FLYING, 0.2));
        fly(1.0);
        NIMBRAL_pcmd_command(0, 0.0f, 0.0f, 0.0f, 0.0f);
        ASSERT_TRUE(flyUntilState(Mirel::STATE_GO_TO_FIX, 0.2));
        ASSERT_TRUE(flyUntilState(Mirel::STATE_HOVERING, 6.0)) << "state " << state();
        EXPECT_LT(truth().velocity.head<2>().norm(), 0.2);
    });
}

// The behaviour thread's sticks arrive while the control loop steps, as in the program.
TEST_F(ClosedLoop, AClimbAskedFromAnotherThreadIsFollowed)
{
    testing_board::in_fresh_process([&] {
        start();
        ASSERT_TRUE(takeOffAndHover());
        const double before = truth().height_m;
        std::atomic<bool> done{false};
        std::thread behaviour([&] {
            while (!done.load()) {
                NIMBRAL_pcmd_command(0, 0.0f, 0.0f, 0.0f, 0.5f);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        fly(1.0);
        done = true;
        behaviour.join();
        NIMBRAL_pcmd_command(0, 0.0f, 0.0f, 0.0f, 0.0f);
        EXPECT_GT(truth().height_m, before + 0.1) << "climbing";
    });
}

// The slowest vertical speed the user may set is the fly-away watch's threshold: a climb at it
// is as commanded as a faster one, and none ends as a fly-away.
TEST_F(ClosedLoop, AFullGazClimbAtEveryAllowedVerticalSpeedIsNoFlyaway)
{
    testing_board::in_fresh_process([&] {
        start();
        ASSERT_TRUE(takeOffAndHover());
        fly(4.0); // the take-off's own climb dies out
        const struct Climb {
            float speed_m_s;
            double climb_s;
        } climbs[] = {{0.5f, 6.0}, {0.6f, 5.0}, {2.0f, 2.0}};
        for (const Climb &c : climbs) {
            SCOPED_TRACE(c.speed_m_s);
            NIMBRAL_set_user_config_max_vertical_speed(c.speed_m_s);
            fly(0.1); // the setting reaches the engine at its next step
            const double before = truth().height_m;
            ASSERT_EQ(NIMBRAL_pcmd_command(0, 0.0f, 0.0f, 0.0f, 1.0f), 0);
            float fastest = 0;
            fly(c.climb_s, [&] {
                fastest = std::max(fastest, data().controllerVerticalSpeedRef);
                return data().controllerFlyAwayDetected;
            });
            NIMBRAL_pcmd_command(0, 0.0f, 0.0f, 0.0f, 0.0f);
            fly(0.5, [&] { return data().controllerFlyAwayDetected; });
            EXPECT_NEAR(fastest, c.speed_m_s, 0.01f) << "the climb at the speed set";
            EXPECT_FALSE(data().controllerFlyAwayDetected);
            EXPECT_FALSE(notified(NOTIFY_EMERGENCY_LANDING));
            EXPECT_GT(truth().height_m, before + 0.7 * c.speed_m_s * (c.climb_s - 1.0));
        }
    });
}

TEST_F(ClosedLoop, AGoDownRequestWithoutEchoDescendsUntilCleared)
{
    testing_board::in_fresh_process([&] {
        start();
        ASSERT_TRUE(takeOffAndHover());
        fly(4.0); // the take-off's own climb dies out
        board->set_fault(sim_devices::Board::Fault::no_echo, true);
        NIMBRAL_setGoDownRequest(1);
        ASSERT_TRUE(flyUntilState(Mirel::STATE_DISCONNECTION, 2.0)) << "state " << state();
        const double before = truth().height_m;
        // From a hover the descent's reference speeds up under the engine's acceleration limit:
        // half a second brings the drone down about a tenth of a metre, a second about half a
        // metre.
        fly(1.0);
        EXPECT_LT(truth().height_m, before - 0.2) << "descending";
        NIMBRAL_setGoDownRequest(0);
        EXPECT_TRUE(flyUntilState(Mirel::STATE_HOVERING, 0.5)) << "state " << state();
    });
}

} // namespace
