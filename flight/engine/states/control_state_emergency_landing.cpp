/*
 * Lands without any altitude control: tilt and yaw still pass through the attitude loop, while
 * thrust comes from a constant feed-forward. The state ends on ground contact, too much angle or a
 * cut-out.
 */
#include "control_state_emergency_landing.h"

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

void ControlStateEmergencyLanding::onEnter()
{
    NIMBRAL_LOG(LOG_INFO, "emergencyLanding entry");
    StateBlocks *blocks = stateBlocks();
    // Forgets earlier ground contact, which would otherwise end the landing as soon as it began.
    if (blocks)
        blocks->eventDetection.resetGroundDetection();
    DataImpl &data = *Singleton<DataImpl>::get();
    data.command->HAL_leds_command |= ledsLanding;
    ConfigManager &config = *ConfigManager::get();
    selectUserYawLimits(config);
    config.quatControlResetIntegral = false;
    config.gainsQuaternion = config.gainsQuaternionSet.select("Default");
    if (blocks) {
        // The height loop takes no part in this descent beyond its feed-forward, so its state is
        // cleared and the vertical model stops estimating.
        blocks->heightLoop.reset();
        blocks->verticalModel.setEstimationEnabled(false);
        blocks->verticalModel.resetCz();
    }
    data.headingOffset = 0.0f;
}

// No height reference and no altitude loop: the thrust is a fixed, tilt-compensated
// feed-forward.
void ControlStateEmergencyLanding::update()
{
    DataImpl &data = *Singleton<DataImpl>::get();
    if (StateBlocks *blocks = stateBlocks()) {
        steerFromSticksOrSpeed(*blocks, data);
        blocks->angleInput.computeYawFromUserCommand();
        runAttitudeLoop(*blocks);
        // Must be set before it is compensated for tilt on the next line. A coefficient of 0.9
        // gives 8.829.
        blocks->heightLoop.setFeedforward(ConfigManager::get()->emergencyLandingFFCoef * 9.81f);
        blocks->heightLoop.compensateFeedforward();
        driveMotors(*blocks);
        blocks->eventDetection.detectGroundForEmergencyLanding();
        blocks->eventDetection.detectCutOut();
    }
    if (data.controller_ground_detected) {
        fsm->postEvent(controller::EVT_GROUND_DETECTED);
        // Cleared once posted, so that one touchdown is not reported again by a later state.
        data.controller_ground_detected = false;
    }
    if (data.controller_too_much_angle_detected) {
        fsm->postEvent(controller::EVT_EMERGENCY);
        NIMBRAL_LOG(LOG_WARNING, "Too much angle detected");
    }
    if (data.controller_cutout_detected) {
        fsm->postEvent(controller::EVT_CUTOUT_DETECTED);
        NIMBRAL_LOG(LOG_WARNING, "Cutout detected");
    }
}

void ControlStateEmergencyLanding::onExit()
{
    Singleton<DataImpl>::get()->headingOffset = 0.0f;
}

} // namespace Mirel
