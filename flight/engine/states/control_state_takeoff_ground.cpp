/*
 * Runs the spin-up phase of the take-off. Entry clears the detection flags, switches the motors
 * on, tells the estimator machine that flight begins and restarts the references from zero. Each
 * update ramps the thrust, steps the attitude chain and the motors, runs the detectors, then turns
 * the flags held in DataImpl into events for the control machine. Without handed-over blocks the
 * selections and the flag tests still run, but no motor chain does.
 */
#include "control_state_takeoff_ground.h"

#include "estimator_manager_impl.h"
#include "flight_state_helpers.h"
#include "nimbral_log.h"
#include "singleton.h"
#include "state_blocks.h"

namespace Mirel
{

namespace
{

constexpr int32_t ledsTakeoff = 0x1;

} // namespace

void ControlStateTakeoffGround::onEnter()
{
    NIMBRAL_LOG(LOG_INFO, "Takeoff Ground entry");
    DataImpl &data = *Singleton<DataImpl>::get();
    // update() posts events from whatever these flags hold, so a value left from an earlier
    // attempt would end this phase on its first step.
    data.controller_takeoff_detected = false;
    data.controller_takeoff_failed = false;
    HAL_motor_command_set_type(&data.command->command, MOTORS_RUNNING);
    Singleton<EstimatorManagerImpl>::get()->postEvent(ESTIMATOR_FLYING);
    data.command->HAL_leds_command |= ledsTakeoff;
    requestUltrasound(*data.command, HAL_US_CMD_START);
    ConfigManager &config = *ConfigManager::get();
    config.gainsQuaternion = config.gainsQuaternionSet.select("Default");
    // Stays true for the whole phase and is lowered again in onExit().
    config.quatControlResetIntegral = true;
    config.initialAltitude = config.initialAltitudeSet.select("Default");
    config.initialZspeed = config.initialVerticalSpeedSet.select("Normal");
    config.initialPressureOffset = config.initialOffsetPressureSet.select("Normal");
    config.kalmanAltitudeInitCovMatrix = config.kalmanAltitudeInitCovMatrixSet.select("Normal");
    if (StateBlocks *blocks = stateBlocks()) {
        blocks->helpers.baro.setTakeoffReference();
        blocks->eventDetection.resetTakeoffDetection();
        blocks->verticalModel.reset();
        // Height, speed and acceleration references restart from zero. The height input is zeroed
        // before trackHeightInput() runs, so that no height asked for earlier is taken up.
        blocks->heightRef.initTrajectory(0.0f, 0.0f, 0.0f);
        *blocks->heightRef.output.controllerHeightInput = 0.0f;
        blocks->heightRef.trackHeightInput();
        blocks->angleInput.resetForTakeoff(0.0f, 0.0f);
        blocks->eventDetection.initFlyAwayReference();
        blocks->eventDetection.resetFlyAwayDetection();
    }
}

void ControlStateTakeoffGround::update()
{
    if (StateBlocks *blocks = stateBlocks()) {
        // The thrust comes from this ramp alone: the state never calls heightLoop.compute(). The
        // order below matters, since driveMotors() must mix what the attitude blocks have just
        // produced.
        blocks->heightLoop.rampTakeoffFeedforward();
        blocks->angleInput.computeYawFromUserCommand();
        blocks->angleRef.compute();
        blocks->quaternionLoop.compute();
        blocks->angleFeedforward.addTrajectoryFeedforward();
        driveMotors(*blocks);
        blocks->eventDetection.detectTakeoff();
        blocks->eventDetection.detectCutOut();
    }
    const DataImpl &data = *Singleton<DataImpl>::get();
    // The four tests are independent, so one step can post several events: a detected take-off
    // with too much angle posts EVT_TAKEOFF_GROUND_DONE first, then EVT_EMERGENCY.
    if (data.controller_takeoff_detected)
        fsm->postEvent(controller::EVT_TAKEOFF_GROUND_DONE);
    if (data.controller_too_much_angle_detected) {
        fsm->postEvent(controller::EVT_EMERGENCY);
        NIMBRAL_LOG(LOG_WARNING, "From TakeoffGround: Too much angle detected");
    }
    if (data.controller_cutout_detected) {
        fsm->postEvent(controller::EVT_CUTOUT_DETECTED);
        NIMBRAL_LOG(LOG_WARNING, "From TakeoffGround: Cutout detected");
    }
    if (data.controller_takeoff_failed) {
        fsm->postEvent(controller::EVT_EMERGENCY);
        NIMBRAL_LOG(LOG_WARNING, "From TakeoffGround: Takeoff failed");
    }
}

void ControlStateTakeoffGround::onExit()
{
    Singleton<DataImpl>::get()->controller_takeoff_detected = false;
    ConfigManager::get()->quatControlResetIntegral = false;
}

} // namespace Mirel
