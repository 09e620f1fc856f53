/*
 * Keeps the attitude estimate going on the ground, where the gyro bias can be learnt and a flat
 * trim carried out. Unlike the flying state it runs no height filter, optical flow or velocity
 * estimation. Exit puts the vision altitude, the velocities and the aerodynamic torque back to
 * their starting values.
 */
#include "estimator_state_running_rolling.h"

#include "flight_state_helpers.h"
#include "mirel_config_manager.h"
#include "mirel_data_impl.h"
#include "nimbral_log.h"
#include "singleton.h"
#include "state_blocks.h"

namespace Mirel
{

namespace
{

// What the vision altitude restarts from when the drone leaves the ground.
constexpr float visionAltitudeOnGround = 0.065f; // m

} // namespace

void EstimatorStateRunningRolling::onEnter()
{
    NIMBRAL_LOG(LOG_INFO, "Running Rolling estimator entry");
}

void EstimatorStateRunningRolling::update()
{
    StateBlocks *blocks = stateBlocks();
    if (!blocks)
        return;
    EstimatorBlocks &estimators = blocks->estimators;
    HelperBlocks &helpers = blocks->helpers;
    stepMotorBatteryAndImu(*blocks);
    helpers.ultrasound.compute();
    helpers.sharedEventDetection.detectImmobility();
    helpers.baro.compute();
    helpers.gyroAcc.computeAccNorm();
    // The boat hull rocks on the water: no gyro bias is learnt there.
    if (ConfigManager::get()->usrConfigAccessory.value != accessoryAquilo)
        estimators.angles.updateGyroBias();
    estimators.angles.compute();
    estimators.angles.updateEulerAndRotation();
    helpers.gyroAcc.computeHorizontalFrameAcceleration();
    helpers.gyroAcc.computeHorizontalFrameGyro();
    helpers.gyroAcc.integrateGyros();
    estimators.verticalModel.compute();
    DataImpl &data = *Singleton<DataImpl>::get();
    // Handled after the attitude has been updated, and the request is cleared here so that one
    // command gives one trim and not one per step.
    if (data.usr_cmd_flat_trim) {
        estimators.angles.flatTrim();
        data.usr_cmd_flat_trim = false;
    }
}

void EstimatorStateRunningRolling::onExit()
{
    if (StateBlocks *blocks = stateBlocks()) {
        EstimatorBlocks &estimators = blocks->estimators;
        // These three estimators are not computed in this state, so whatever they hold dates from
        // before it; the next state must not start from that.
        estimators.height.setVisionAltitude(visionAltitudeOnGround);
        estimators.velocities.reset();
        estimators.aerodynamicTorque.reset();
    }
}

} // namespace Mirel
