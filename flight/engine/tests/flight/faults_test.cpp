// Faults in flight: a motor, the pilot's emergency, the barometer.
#include "closed_loop.h"
#include "control_events.h"
#include "nimbral.h"
#include "nimbral_log_records.h"
#include "notification_codes.h"

namespace
{

using Fault = sim_devices::Board::Fault;

TEST_F(ClosedLoop, AMotorCutOutInFlightBrakesTheMotorsAtTheNextStep)
{
    start();
    ASSERT_TRUE(takeOffAndHover());
    board->set_fault(Fault::motor_cut_out, true);
    ASSERT_TRUE(fly(1.0, [&] { return notified(NOTIFY_EMERGENCY); }));
    fly(0.005);
    EXPECT_EQ(hal.HAL_command.command.type, Mirel::MOTORS_BRAKING);
}

TEST_F(ClosedLoop, TheEmergencyCommandBrakesTheMotorsAtTheNextStep)
{
    start();
    ASSERT_TRUE(takeOffAndHover());
    ASSERT_EQ(NIMBRAL_emergency_command(), 0);
    fly(0.005);
    EXPECT_EQ(hal.HAL_command.command.type, Mirel::MOTORS_BRAKING);
    EXPECT_EQ(state(), Mirel::STATE_EMERGENCY);
}

TEST_F(ClosedLoop, AStuckBarometerInFlightEndsInAnEmergencyLanding)
{
    start();
    ASSERT_TRUE(takeOffAndHover());
    board->set_fault(Fault::baro_stuck, true);
    ASSERT_TRUE(flyUntilState(Mirel::STATE_EMERGENCY_LANDING, 10.0)) << "state " << state();
    EXPECT_EQ(countLogged(LOG_ERR, "Barometer is defective"), 1);
}

} // namespace
