// Faults in flight: a motor, the pilot's emergency, the barometer, the battery.
#include "closed_loop.h"
#include "control_events.h"
#include "nimbral.h"
#include "alert_messages.h"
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

// A battery of a few seconds: it starts at 40 % (the take-off is accepted) and sags under the
// take-off's current without a low alert, then drains to critical in hover.
TEST_F(ClosedLoop, ADrainedBatteryGoesCriticalAndLands)
{
    sim::PlantSettings drained;
    drained.battery_charge = 0.4;
    drained.battery_capacity_Ah = 0.04;
    start(drained);
    ASSERT_TRUE(flyUntilState(Mirel::STATE_LANDED, 6.0));
    ASSERT_EQ(NIMBRAL_takeoff_command(), 0);
    uint32_t alertsInTakeoff = 0;
    ASSERT_TRUE(fly(8.0, [&] {
        alertsInTakeoff |= data().mAlertMessages.batteryAlerts;
        return state() == Mirel::STATE_HOVERING;
    })) << "state " << state();
    EXPECT_EQ(alertsInTakeoff, 0u);
    ASSERT_TRUE(fly(20.0, [&] {
        return (data().mAlertMessages.batteryAlerts & ALERT_BATTERY_CRITICAL) != 0;
    })) << "charge " << truth().battery_charge;
    EXPECT_GT(truth().battery_charge, 0.02) << "critical before empty";
    ASSERT_TRUE(flyUntilState(Mirel::STATE_LANDING, 0.1)) << "state " << state();
    EXPECT_TRUE(flyUntilState(Mirel::STATE_LANDED, 8.0)) << "state " << state();
}

} // namespace
