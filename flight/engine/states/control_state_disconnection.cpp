/*
 * Brings the drone to a safe height or to the ground after the link is lost, holding speed when
 * the estimate allows it and descending at the landing speed. Each update runs the loops, then the
 * detections, then turns their flags into events; more than one event can be posted in a step.
 * Settings changed at entry for the descent are put back on exit.
 */
#include "control_state_disconnection.h"

#include "flight_state_helpers.h"
#include "nimbral_log.h"
#include "singleton.h"
#include "state_blocks.h"

namespace Mirel
{

namespace
{

constexpr int32_t ledsDisconnection = 0x4;

} // namespace

void ControlStateDisconnection::onEnter()
{
    NIMBRAL_LOG(LOG_INFO, "Disconnection state entry");
    DataImpl &data = *Singleton<DataImpl>::get();
    data.command->HAL_leds_command |= ledsDisconnection;
    StateBlocks *blocks = stateBlocks();
    if (blocks)
        blocks->eventDetection.resetSafeRangeDetection();
    ConfigManager &config = *ConfigManager::get();
    config.quatControlResetIntegral = false;
    config.gainsQuaternion = config.gainsQuaternionSet.select("Default");
    selectUserYawLimits(config);
    disconnectionTime = 0.0f;
    // Must be chosen before the timeout below, which divides by it. With a maximum altitude of 10,
    // a margin of 2, a coefficient of 1.5 and a speed of 1, the state may last 18 s.
    config.landingSpeed = config.landingSpeedSet.select("Fast");
    // Saved before the next line overwrites it, because onExit() puts this very value back.
    savedMinVerticalSpeed = config.minVerticalSpeed;
    config.minVerticalSpeed = config.minVerticalSpeedSet.select("Normal");
    if (blocks)
        blocks->eventDetection.resetGroundDetection();
    // The descent from the highest allowed altitude at the landing speed, with a margin.
    disconnectionTimeout = (config.usrConfigMaxAltitude.value + config.disconnectionTimeOutMargin) *
                           config.disconnectionMaxDurationCoef / config.landingSpeed;
    data.headingOffset = 0.0f;
}

void ControlStateDisconnection::update()
{
    DataImpl &data = *Singleton<DataImpl>::get();
    if (StateBlocks *blocks = stateBlocks()) {
        // Without an accurate speed estimate the speed loop has nothing to work on, so a level
        // tilt is asked for instead.
        if (data.speedEstimatedIsAccurate)
            blocks->speedLoop.compute();
        else
            blocks->angleInput.resetTiltInput(0.0f, 0.0f);
        blocks->angleInput.computeYawFromUserCommand();
        blocks->angleInput.compensateWind();
        // Comes after the wind compensation, so that the limit applies to the sum.
        blocks->angleInput.saturateTiltInput();
        runAttitudeLoop(*blocks);
        descendAtLandingSpeed(*blocks);
        driveMotors(*blocks);
        blocks->eventDetection.detectGroundForLanding();
        blocks->eventDetection.detectCutOut();
        blocks->eventDetection.detectSafeRange();
    }
    disconnectionTime = addStep(disconnectionTime);
    if (data.controller_too_much_angle_detected) {
        fsm->postEvent(controller::EVT_EMERGENCY);
        NIMBRAL_LOG(LOG_WARNING, "From disconnection state: Too much angle detected");
    }
    if (data.controller_cutout_detected) {
        fsm->postEvent(controller::EVT_CUTOUT_DETECTED);
        NIMBRAL_LOG(LOG_WARNING, "From disconnection state: Cutout detected");
    }
    if (data.controller_ground_detected) {
        fsm->postEvent(controller::EVT_GROUND_DETECTED);
        // The flag is used up here, so that the next state does not take it for a new touchdown.
        data.controller_ground_detected = false;
        NIMBRAL_LOG(LOG_INFO, "From disconnection state: ground detected");
    }
    if (data.controllerSafeRangeDetection) {
        fsm->postEvent(controller::EVT_SAFE_RANGE_DETECTED);
        NIMBRAL_LOG(LOG_INFO, "From disconnection state: safe range detected");
    }
    // The same request that marks the lost link; once it is withdrawn, the link counts as back.
    if (!data.controller_goDownRequest) {
        fsm->postEvent(controller::EVT_RECONNECTED);
        NIMBRAL_LOG(LOG_INFO, "From disconnection state: Reconnection");
    }
    if (disconnectionTime > disconnectionTimeout) {
        fsm->postEvent(controller::EVT_EMERGENCY_LANDING_REQUEST);
        NIMBRAL_LOG(LOG_WARNING, "From disconnection: Time out --> Emergency Landing state");
    }
}

void ControlStateDisconnection::onExit()
{
    ConfigManager &config = *ConfigManager::get();
    config.minVerticalSpeed = savedMinVerticalSpeed;
    // Unlike the vertical speed limit, this goes back to the Normal set, not to the value found at
    // entry.
    config.landingSpeed = config.landingSpeedSet.select("Normal");
    DataImpl &data = *Singleton<DataImpl>::get();
    data.controller_invalidRange = false;
    data.headingOffset = 0.0f;
    NIMBRAL_LOG(LOG_INFO, "Disconnection state exit");
}

} // namespace Mirel
