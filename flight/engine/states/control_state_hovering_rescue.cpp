/*
 * Steadies the drone after a thrown take-off. Entry switches the estimator to flying, selects the
 * initial values for a throw and starts the height trajectory at the estimated altitude. Each
 * update then runs its own control chain, with the current yaw held, and judges from rates, tilt,
 * vertical speed and elapsed time whether the rescue is done or has failed.
 */
#include "control_state_hovering_rescue.h"

#include "estimator_manager_impl.h"
#include "flight_state_helpers.h"
#include "nimbral_log.h"
#include "singleton.h"
#include "state_blocks.h"

#include <cmath>

namespace Mirel
{

namespace
{

constexpr int32_t ledsRescue = 0x20;

// Small attitude rates and no excessive tilt.
bool attitudeStable(const DataImpl &data, const ConfigManager &config)
{
    const Eigen::Vector3f &rates = data.estimator_gyros_filt_unbias_rad_s;
    // The first two rates are judged together by their norm: 0.3 and 0.4 count as 0.5. The yaw
    // rate has its own limit, and both comparisons are strict.
    return rates.head<2>().norm() < config.tiltRateMaxForAngleRescue &&
           std::fabs(rates.z()) < config.yawRateMaxForAngleRescue &&
           !data.controller_too_much_angle_detected;
}

} // namespace

void ControlStateHoveringRescue::onEnter()
{
    Singleton<EstimatorManagerImpl>::get()->postEvent(ESTIMATOR_FLYING);
    DataImpl &data = *Singleton<DataImpl>::get();
    data.controller_is_flying = true;
    rescueTime = 0.0f;
    data.command->HAL_leds_command |= ledsRescue;
    ConfigManager &config = *ConfigManager::get();
    config.quatControlResetIntegral = false;
    config.gainsQuaternion = config.gainsQuaternionSet.select("Rescue");
    // The Thrown variants are selected before the vertical estimation is enabled below, so they
    // are in place when it starts.
    config.initialAltitude = config.initialAltitudeSet.select("Thrown");
    config.initialZspeed = config.initialVerticalSpeedSet.select("Thrown");
    config.initialPressureOffset = config.initialOffsetPressureSet.select("Thrown");
    config.kalmanAltitudeInitCovMatrix = config.kalmanAltitudeInitCovMatrixSet.select("Thrown");
    if (StateBlocks *blocks = stateBlocks()) {
        blocks->helpers.baro.setTakeoffReference();
        blocks->verticalModel.setEstimationEnabled(true);
        blocks->eventDetection.initFlyAwayReference();
        blocks->eventDetection.resetFlyAwayDetection();
        float altitude = Singleton<DataImpl>::get()->estimator_altitude;
        // Input and trajectory both start at the present altitude, so the rescue does not begin
        // with a height step.
        blocks->heightRef.setHeightInput(altitude);
        blocks->heightRef.initTrajectory(altitude, 0.0f, 0.0f);
    }
}

void ControlStateHoveringRescue::update()
{
    if (StateBlocks *blocks = stateBlocks()) {
        blocks->angleInput.computeTiltFromUserCommand();
        blocks->angleRef.compute();
        // Replaces the yaw part of the usual chain: the user steers tilt only, and the heading is
        // held while the drone is being steadied.
        blocks->angleInput.holdCurrentYaw();
        blocks->quaternionLoop.compute();
        blocks->angleFeedforward.addTrajectoryFeedforward();
        blocks->angleFeedforward.compensateAerodynamicTorque();
        blocks->heightRef.computeVerticalSpeedInput();
        blocks->heightRef.compute();
        // Fed with the current estimate on every step, between computing the reference and running
        // the height loop, so the reference height follows the drone rather than the altitude
        // taken on entry.
        blocks->heightRef.setHeight(Singleton<DataImpl>::get()->estimator_altitude);
        blocks->heightLoop.setGains("Takeoff");
        runHeightLoop(*blocks);
        driveMotors(*blocks);
    }
    rescueTime = addStep(rescueTime);
    const DataImpl &data = *Singleton<DataImpl>::get();
    const ConfigManager &config = *ConfigManager::get();
    bool stable = attitudeStable(data, config);
    // The error is a sum because the reference and the estimated z speed have opposite signs: a
    // reference of 0.5 with an estimate of -0.4 leaves an error of 0.1. The minimum duration keeps
    // a brief match just after entry from ending the rescue.
    bool settled = std::fabs(data.controllerVerticalSpeedRef + data.estimator_v_horz_m_s.z()) <
                       config.minVerticalSpeedErrorForRescue &&
                   rescueTime > config.hoveringRescueMinDuration;
    if (stable && settled) {
        fsm->postEvent(controller::EVT_RESCUE_DONE);
    } else if (rescueTime > config.hoveringRescueMaxDuration) {
        if (stable) {
            fsm->postEvent(controller::EVT_RESCUE_DONE);
        } else {
            fsm->postEvent(controller::EVT_EMERGENCY);
            NIMBRAL_LOG(LOG_WARNING, "Rescue timer after take off fast exceeded threshold");
        }
    }
}

void ControlStateHoveringRescue::onExit()
{
    StateBlocks *blocks = stateBlocks();
    // Restarts the height trajectory from the estimate, so the next state begins from where the
    // rescue left the drone.
    if (blocks)
        startHeightTrajectoryFromEstimate(*blocks, *Singleton<DataImpl>::get());
    Singleton<DataImpl>::get()->headingOffset = 0.0f;
    if (blocks)
        blocks->angleRef.resetYawRef();
}

} // namespace Mirel
