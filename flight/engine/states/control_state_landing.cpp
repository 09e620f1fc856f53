/*
 * Brings the drone down at a controlled speed while the sticks or the speed loop still steer it.
 * The descent starts fast and changes to the normal speed near the ground. Ground contact, a
 * cut-out, excessive tilt or a climb command from the user each post an event that ends the
 * landing.
 */
#include "control_state_landing.h"

#include "flight_state_helpers.h"
#include "nimbral_log.h"
#include "singleton.h"
#include "state_blocks.h"

namespace Mirel
{

namespace
{

constexpr int32_t ledsLanding = 0x4;

} // namespace

void ControlStateLanding::onEnter()
{
    NIMBRAL_LOG(LOG_INFO, "Landing state entry");
    if (StateBlocks *blocks = stateBlocks())
        blocks->eventDetection.resetGroundDetection();
    Singleton<DataImpl>::get()->command->HAL_leds_command |= ledsLanding;
    ConfigManager &config = *ConfigManager::get();
    config.quatControlResetIntegral = false;
    config.gainsQuaternion = config.gainsQuaternionSet.select("Default");
    selectUserYawLimits(config);
    config.landingSpeed = config.landingSpeedSet.select("Fast");
}

void ControlStateLanding::update()
{
    DataImpl &data = *Singleton<DataImpl>::get();
    ConfigManager &config = *ConfigManager::get();
    // Forces cut-out detection on during the descent, whatever the user chose; onExit() goes back
    // to the user's setting.
    config.cutOutDetectionConfig = config.cutOutDetectionConfigSet.select("Enabled");
    // The altitude is trusted for slowing down only when the ultrasound gives a non-zero reading
    // and is not marked defective. The change is one-way: nothing here selects Fast again before
    // the next entry, even if the drone rises above the threshold.
    if (data.estimator_altitude_us_raw != 0.0f && !data.USisDefective &&
        data.estimator_altitude_vision < config.altitudeForSlowLanding)
        config.landingSpeed = config.landingSpeedSet.select("Normal");
    if (StateBlocks *blocks = stateBlocks()) {
        steerFromSticksOrSpeed(*blocks, data);
        finishAngleInput(*blocks);
        runAttitudeLoop(*blocks);
        descendAtLandingSpeed(*blocks);
        driveMotors(*blocks);
        blocks->eventDetection.detectGroundForLanding();
        blocks->eventDetection.detectCutOut();
    }
    // Ground contact takes precedence over a cut-out seen in the same step. The flag is cleared
    // once used, so the same contact is not reported again.
    if (data.controller_ground_detected) {
        fsm->postEvent(controller::EVT_GROUND_DETECTED);
        data.controller_ground_detected = false;
        NIMBRAL_LOG(LOG_INFO, "From landing state: ground detected");
    } else if (data.controller_cutout_detected) {
        fsm->postEvent(controller::EVT_CUTOUT_DETECTED);
        NIMBRAL_LOG(LOG_WARNING, "From landing state: Cutout detected");
    }
    if (data.controller_too_much_angle_detected) {
        fsm->postEvent(controller::EVT_EMERGENCY);
        NIMBRAL_LOG(LOG_WARNING, "From landing state: Too much angle detected");
    }
    // A climb command aborts the landing only without a battery alert; with one, the descent goes
    // on.
    if (!batteryAlert(data) && data.usr_cmd_vertical_speed > 0.0f)
        fsm->postEvent(controller::EVT_LANDING_ABORTED);
}

void ControlStateLanding::onExit()
{
    // Removes the descent speed from the shared reference, so the next state does not start with
    // it.
    Singleton<DataImpl>::get()->controllerVerticalSpeedRef = 0.0f;
    ConfigManager &config = *ConfigManager::get();
    config.cutOutDetectionConfig =
        config.cutOutDetectionConfigSet.select(config.userEnabledCutOut ? "Enabled" : "Disabled");
    NIMBRAL_LOG(LOG_INFO, "Landing state exit");
}

} // namespace Mirel
