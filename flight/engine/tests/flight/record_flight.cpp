// Flies the take-off, hover and landing of the closed-loop fixture once and records it into
// bench/data for the engine-step benchmark.
#include "closed_loop.h"
#include "control_events.h"
#include "flight_record.h"
#include "nimbral.h"

namespace
{

TEST_F(ClosedLoop, RecordTakeoffHoverLanding)
{
    std::vector<flight_record::Step> steps;
    flight_record::Command pending = flight_record::none;
    beforeStep = [&] {
        flight_record::Step s{};
        s.sample = sample;
        s.vision = vision.handed;
        std::copy(vision.flow, vision.flow + 3, s.flow);
        s.flowValid = vision.valid;
        s.quality = vision.quality;
        s.command = pending;
        pending = flight_record::none;
        steps.push_back(s);
    };
    start();
    ASSERT_TRUE(flyUntilState(Mirel::STATE_LANDED, 6.0));
    fly(0.5);
    pending = flight_record::takeoff;
    ASSERT_EQ(NIMBRAL_takeoff_command(), 0);
    ASSERT_TRUE(flyUntilState(Mirel::STATE_HOVERING, 8.0));
    fly(3.0);
    pending = flight_record::landing;
    ASSERT_EQ(NIMBRAL_landing_command(), 0);
    ASSERT_TRUE(flyUntilState(Mirel::STATE_LANDED, 8.0));
    fly(0.5);
    EXPECT_TRUE(flight_record::write(NIMBRAL_RECORD_PATH, steps));
    std::printf("%zu steps written to %s\n", steps.size(), NIMBRAL_RECORD_PATH);
}

} // namespace
