/*
 * Holds the block sequences that several states share, so that they run the same steps in the same
 * order. The functions keep no state of their own: the results pass from call to call inside the
 * blocks, which makes the order of the calls part of the behaviour.
 */
#include "flight_state_helpers.h"
#include "state_blocks.h"

namespace Mirel
{

void steerFromSticksOrSpeed(StateBlocks &blocks, const DataImpl &data)
{
    // Only flag value 1 forces the sticks. With flag 0 the speed loop steers if the speed estimate
    // is accurate, and the sticks otherwise.
    if (data.usr_cmd_flag == 1 || !data.speedEstimatedIsAccurate)
        blocks.angleInput.computeTiltFromUserCommand();
    else
        blocks.speedLoop.compute();
}

void finishAngleInput(StateBlocks &blocks)
{
    blocks.angleInput.computeYawFromUserCommand();
    blocks.angleInput.applyHeadingOffset();
    blocks.angleInput.updateHeadingOffset();
    blocks.angleInput.compensateWind();
    // Last, so that the limit also covers what the wind compensation has added.
    blocks.angleInput.saturateTiltInput();
}

void runAttitudeLoop(StateBlocks &blocks)
{
    blocks.angleRef.compute();
    blocks.quaternionLoop.compute();
    blocks.angleFeedforward.addTrajectoryFeedforward();
    blocks.angleFeedforward.compensateAerodynamicTorque();
}

void runHeightLoop(StateBlocks &blocks)
{
    blocks.heightLoop.compute();
    blocks.heightLoop.setHoverFeedforward();
    blocks.heightLoop.compensateHeightCommand();
    blocks.heightLoop.compensateFeedforward();
}

void descendAtLandingSpeed(StateBlocks &blocks)
{
    blocks.heightRef.setLandingSpeed();
    blocks.heightRef.compute();
    // Must precede runHeightLoop(), which uses whatever gains are set.
    blocks.heightLoop.setGains("Ultrasound");
    runHeightLoop(blocks);
}

// The estimate's vertical speed points down.
void startHeightTrajectoryFromEstimate(StateBlocks &blocks, const DataImpl &data)
{
    // Hence the minus sign: a descent at 0.3 m/s starts the trajectory with a speed of -0.3. The
    // acceleration starts at zero.
    blocks.heightRef.initTrajectory(data.estimator_altitude, -data.estimator_v_horz_m_s[2], 0.0f);
}

void stepMotorBatteryAndImu(StateBlocks &blocks)
{
    blocks.estimators.brushMotorModel.compute();
    blocks.estimators.battery.compute();
    blocks.helpers.gyroAcc.filterGyroscope();
    blocks.helpers.gyroAcc.filterAccelerometer();
}

void driveMotors(StateBlocks &blocks)
{
    blocks.mixRPM.compute();
    blocks.pwm.compute();
}

} // namespace Mirel
