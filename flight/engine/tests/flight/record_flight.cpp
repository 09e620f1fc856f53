// Flies scenarios of the closed-loop fixture once each and records them into bench/data for the
// engine-step benchmark and the replay test: one case a recording (--gtest_filter picks one).
#include "closed_loop.h"
#include "control_events.h"
#include "flight_record.h"
#include "nimbral.h"

#include <cstdio>

namespace
{

class RecordFlight : public ClosedLoop
{
  protected:
    // Every step from here on is recorded with the command given before it.
    void record()
    {
        beforeStep = [this] {
            flight_record::Step s = pending;
            s.sample = sample;
            s.vision = vision.handed;
            std::copy(vision.flow, vision.flow + 3, s.flow);
            s.flowValid = vision.valid;
            s.quality = vision.quality;
            pending = {};
            steps.push_back(s);
        };
    }
    int takeoff()
    {
        pending.command = flight_record::takeoff;
        return NIMBRAL_takeoff_command();
    }
    int landing()
    {
        pending.command = flight_record::landing;
        return NIMBRAL_landing_command();
    }
    int emergency()
    {
        pending.command = flight_record::emergency;
        return NIMBRAL_emergency_command();
    }
    int pilot(uint8_t flag, float pitch, float roll, float yaw, float verticalSpeed)
    {
        pending.command = flight_record::piloting;
        pending.sticks = {flag, pitch, roll, yaw, verticalSpeed};
        return NIMBRAL_pcmd_command(flag, pitch, roll, yaw, verticalSpeed);
    }
    void flip(uint32_t direction)
    {
        pending.command = flight_record::flip;
        pending.flipDirection = direction;
        NIMBRAL_flip_command(direction);
    }
    // Landed, half a second, then the take-off until hovering.
    bool takeOffFromTheGround()
    {
        if (!flyUntilState(Mirel::STATE_LANDED, 8.0))
            return false;
        fly(0.5);
        return takeoff() == 0 && flyUntilState(Mirel::STATE_HOVERING, 8.0);
    }
    // The landing, then half a second on the ground.
    bool land()
    {
        if (landing() != 0 || !flyUntilState(Mirel::STATE_LANDED, 8.0))
            return false;
        fly(0.5);
        return true;
    }
    void write(const char *path)
    {
        EXPECT_TRUE(flight_record::write(path, steps));
        std::printf("%zu steps written to %s\n", steps.size(), path);
    }

    std::vector<flight_record::Step> steps;
    flight_record::Step pending{};
};

TEST_F(RecordFlight, TakeoffHoverLanding)
{
    record();
    start();
    ASSERT_TRUE(takeOffFromTheGround());
    fly(3.0);
    ASSERT_TRUE(land());
    write(NIMBRAL_RECORD_PATH);
}

// Every state a pilot reaches: piloted flight on each axis, the go-to-fix when the sticks are
// released, a flip, a landing, a second take-off and the pilot's emergency.
TEST_F(RecordFlight, PilotedFlight)
{
    record();
    start();
    ASSERT_TRUE(takeOffFromTheGround());
    fly(1.0);
    const float sticks[][4] = {
        {0.4f, 0.0f, 0.0f, 0.0f},  {0.0f, -0.5f, 0.0f, 0.0f}, {-0.3f, 0.3f, 0.6f, 0.0f},
        {0.2f, 0.0f, -0.4f, 0.5f}, {0.0f, 0.2f, 0.0f, -0.4f},
    };
    ASSERT_EQ(pilot(1, sticks[0][0], sticks[0][1], sticks[0][2], sticks[0][3]), 0);
    ASSERT_TRUE(flyUntilState(Mirel::STATE_FLYING, 0.2));
    for (const auto &s : sticks) {
        ASSERT_EQ(pilot(1, s[0], s[1], s[2], s[3]), 0);
        fly(0.8);
        ASSERT_EQ(state(), Mirel::STATE_FLYING);
    }
    ASSERT_EQ(pilot(0, 0.0f, 0.0f, 0.0f, 0.0f), 0);
    ASSERT_TRUE(flyUntilState(Mirel::STATE_GO_TO_FIX, 0.2));
    ASSERT_TRUE(flyUntilState(Mirel::STATE_HOVERING, 6.0)) << "state " << state();
    fly(1.5);
    flip(0);
    ASSERT_TRUE(flyUntilState(Mirel::STATE_FLIP, 0.2)) << "state " << state();
    ASSERT_TRUE(fly(
        4.0, [&] { return state() != Mirel::STATE_FLIP && state() != Mirel::STATE_GO_TO_FIX; }));
    ASSERT_EQ(state(), Mirel::STATE_HOVERING);
    fly(1.0);
    ASSERT_TRUE(land());
    ASSERT_TRUE(takeOffFromTheGround());
    fly(1.0);
    ASSERT_EQ(emergency(), 0);
    ASSERT_TRUE(flyUntilState(Mirel::STATE_EMERGENCY, 0.1));
    fly(1.5);
    write(NIMBRAL_PILOTED_RECORD_PATH);
}

} // namespace
