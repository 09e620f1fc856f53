/*
 * Climbs from the ground to the take-off height and hands over once both the height reference and
 * the barometer show that the drone has risen. The tilt comes from the sticks or from the speed
 * loop, depending on the user's flag, and the height reference follows a fixed height input.
 * Stopped motors, excessive tilt, a cut-out or a climb that the barometer does not confirm in time
 * post events that end it.
 */
#include "control_state_takeoff.h"

#include "flight_state_helpers.h"
#include "nimbral_log.h"
#include "singleton.h"
#include "state_blocks.h"

namespace Mirel
{

void ControlStateTakeoff::onEnter()
{
    NIMBRAL_LOG(LOG_INFO, "Takeoff entry");
    Singleton<DataImpl>::get()->controller_is_flying = true;
    elapsedTime = 0.0f;
    ConfigManager &config = *ConfigManager::get();
    config.quatControlResetIntegral = false;
    config.gainsQuaternion = config.gainsQuaternionSet.select("Default");
    selectUserYawLimits(config);
    config.minVerticalSpeedUser = config.minVerticalSpeedUserSet.select("Takeoff");
    if (StateBlocks *blocks = stateBlocks()) {
        // The trajectory starts at the estimated height and the target is set afterwards, so the
        // climb begins where the drone is.
        startHeightTrajectoryFromEstimate(*blocks, *Singleton<DataImpl>::get());
        blocks->heightRef.setHeightInput(config.takeOffHeight);
        blocks->verticalModel.setEstimationEnabled(true);
    }
}

void ControlStateTakeoff::update()
{
    elapsedTime = addStep(elapsedTime);
    DataImpl &data = *Singleton<DataImpl>::get();
    if (StateBlocks *blocks = stateBlocks()) {
        if (data.usr_cmd_flag == 1)
            blocks->angleInput.computeTiltFromUserCommand();
        else
            blocks->speedLoop.compute();
        // Stands outside the choice above, so the user controls yaw even while the speed loop
        // provides the tilt.
        blocks->angleInput.computeYawFromUserCommand();
        blocks->angleInput.compensateWind();
        blocks->angleInput.saturateTiltInput();
        runAttitudeLoop(*blocks);
        blocks->heightRef.computeVerticalSpeedInput();
        // Follows the height input set on entry, unlike the compute() call used in the other
        // flight states.
        blocks->heightRef.computeFromHeightInput();
        blocks->heightLoop.setGains("Takeoff");
        runHeightLoop(*blocks);
        driveMotors(*blocks);
        blocks->eventDetection.detectCutOut();
    }
    const ConfigManager &config = *ConfigManager::get();
    // The reference shows only what was asked for, so the barometer must confirm the climb. With a
    // duration of 4 s, a reference above its threshold and a barometer altitude still too low,
    // nothing is posted at 3 s and an emergency at 4.1 s. The time is not checked while the
    // reference is still below its threshold.
    if (data.controllerHeightRef > config.takeOffHeightToExitTakeoff) {
        float barometerAltitude = data.alt_compute_pressure.pressureAltitudeFilteredCompensated;
        if (barometerAltitude > config.minPressureAltitudeFilteredForTakeoff) {
            fsm->postEvent(controller::EVT_TAKEOFF_DONE);
            NIMBRAL_LOG(LOG_INFO, "From takeoff state: Takeoff finished");
        } else if (elapsedTime > config.takeoffDuration) {
            fsm->postEvent(controller::EVT_EMERGENCY);
            NIMBRAL_LOG(LOG_WARNING,
                        "From takeoff state: Takeoff failed, time out : %f s and barometer "
                        "altitude still in ground effect: %f m\n",
                        static_cast<double>(config.takeoffDuration),
                        static_cast<double>(barometerAltitude));
        }
    }
    if (!motorsRunning(data.acquisition->HAL_BLDC_result)) {
        fsm->postEvent(controller::EVT_EMERGENCY);
        NIMBRAL_LOG(LOG_WARNING, "From takeoff state: One or more motors not spinning");
    }
    if (data.controller_too_much_angle_detected) {
        fsm->postEvent(controller::EVT_EMERGENCY);
        NIMBRAL_LOG(LOG_WARNING, "From takeoff state: Too much angle detected");
    }
    if (data.controller_cutout_detected) {
        fsm->postEvent(controller::EVT_CUTOUT_DETECTED);
        NIMBRAL_LOG(LOG_WARNING, "From takeoff state: Cutout detected");
    }
}

void ControlStateTakeoff::onExit()
{
    Singleton<DataImpl>::get()->headingOffset = 0.0f;
    ConfigManager &config = *ConfigManager::get();
    // Lifts the take-off limit on the user's vertical speed, which is shared configuration and
    // would otherwise stay in force.
    config.minVerticalSpeedUser = config.minVerticalSpeedUserSet.select("Default");
}

} // namespace Mirel
