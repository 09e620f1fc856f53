/*
 * Runs the full estimation chain while the drone is in the flying state. Each update filters the
 * IMU, processes the sensors, computes the attitude and the vertical model, then handles the
 * height in one of two ways according to controller_is_flying, which the control states change.
 * Nothing runs until the blocks are handed over.
 */
#include "estimator_state_running_flying.h"

#include "flight_state_helpers.h"
#include "mirel_data_impl.h"
#include "nimbral_log.h"
#include "singleton.h"
#include "state_blocks.h"

namespace Mirel
{

void EstimatorStateRunningFlying::onEnter()
{
    if (StateBlocks *blocks = stateBlocks())
        blocks->estimators.height.initKalmanFilter();
    NIMBRAL_LOG(LOG_INFO, "Running Flying estimator entry");
}

void EstimatorStateRunningFlying::update()
{
    StateBlocks *blocks = stateBlocks();
    if (!blocks)
        return;
    EstimatorBlocks &estimators = blocks->estimators;
    HelperBlocks &helpers = blocks->helpers;
    stepMotorBatteryAndImu(*blocks);
    helpers.baro.compute();
    helpers.baro.compensateAltitude();
    helpers.ultrasound.compute();
    helpers.gyroAcc.computeAccNorm();
    helpers.opticalFlow.compute();
    // The attitude must follow the IMU filters and precede computeHorizontalFrameAcceleration(),
    // which needs the current rotation to turn the acceleration into the horizontal frame.
    estimators.angles.compute();
    estimators.angles.updateEulerAndRotation();
    helpers.gyroAcc.computeHorizontalFrameAcceleration();
    helpers.ultrasound.updateModeCommand();
    helpers.gyroAcc.integrateGyros();
    if (ConfigManager::get()->useAeroTorque)
        estimators.aerodynamicTorque.compute();
    estimators.verticalModel.compute();
    // In the air the filter predicts, chooses its measurements, then corrects. The fly-away
    // detectors come last so that they judge the corrected height. Once controller_is_flying
    // drops, for example on motor braking, only the on-ground computation remains.
    if (Singleton<DataImpl>::get()->controller_is_flying) {
        estimators.height.predict();
        estimators.height.selectMeasurements();
        estimators.height.update();
        estimators.velocities.compute();
        blocks->eventDetection.detectFlyAwayWithPressure();
        blocks->eventDetection.detectFlyAwayWithAltitudeError();
    } else {
        estimators.height.computeOnGround();
    }
}

void EstimatorStateRunningFlying::onExit() {}

} // namespace Mirel
