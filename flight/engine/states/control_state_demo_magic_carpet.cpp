/*
 * Flies a scripted demonstration: trajectory and animation feed the position loop, whose tilt
 * request goes through the attitude and height loops to the motors. Checks on the sticks, the
 * carpet pattern and the faults follow in the same update and post the events that end the state.
 * Exit hands the height over and clears what the demonstration left in the references.
 */
#include "control_state_demo_magic_carpet.h"

#include "mirel_config_manager.h"
#include "mirel_data_impl.h"
#include "nimbral_log.h"
#include "singleton.h"
#include "state_blocks.h"

namespace Mirel
{

void ControlStateDemoMagicCarpet::onEnter()
{
    ConfigManager &config = *ConfigManager::get();
    config.gainQuatIdealModelYaw = config.gainQuatIdealModelYawSet.select("Demo");
    config.maxPsiRef = config.maxPsiRefSet.select("Demo");
    config.maxRRef = config.maxRRefSet.select("Demo");
    config.quatControlResetIntegral = false;
    config.gainsQuaternion = config.gainsQuaternionSet.select("Default");
    carpetSeen = false;
    Singleton<DataImpl>::get()->headingOffset = 0.0f;
}

void ControlStateDemoMagicCarpet::update()
{
    DataImpl &data = *Singleton<DataImpl>::get();
    StateBlocks *blocks = stateBlocks();
    // The blocks are used in two parts because the animation angles must be added after the
    // position loop has written its request and before angleRef reads it.
    if (blocks) {
        blocks->demoTrajectory.compute();
        blocks->demoAnimation.compute();
        blocks->positionLoop.compute();
        blocks->angleInput.clearYawRateInput();
    }
    // The animation rides on what the position loop asks.
    data.controllerTiltYawAnglesInput += data.ref_angles_demo;
    // Each block feeds the next: angle reference, attitude loop, feed-forward, height, then the
    // mix and the PWM. Cut-out detection comes last, for the test below.
    if (blocks) {
        blocks->angleRef.compute();
        blocks->quaternionLoop.compute();
        blocks->angleFeedforward.addTrajectoryFeedforward();
        blocks->angleFeedforward.compensateAerodynamicTorque();
        blocks->heightRef.followPositionRef();
        blocks->heightRef.trackHeightInput();
        blocks->heightLoop.selectGainsFromUltrasound();
        blocks->heightLoop.compute();
        blocks->heightLoop.setHoverFeedforward();
        blocks->heightLoop.compensateHeightCommand();
        blocks->heightLoop.compensateFeedforward();
        blocks->mixRPM.compute();
        blocks->pwm.compute();
        blocks->eventDetection.detectCutOut();
    }
    // Any stick at all ends the demonstration, not only one beyond the flight states' epsilon.
    if (data.usr_cmd_roll != 0.0f || data.usr_cmd_pitch != 0.0f)
        fsm->postEvent(controller::EVT_USER_COMMAND);
    if (data.controller_cutout_detected) {
        fsm->postEvent(controller::EVT_CUTOUT_DETECTED);
        NIMBRAL_LOG(LOG_WARNING, "From Demo state: Cutout detected");
    }
    // Remembers the first sighting, so a pattern not yet seen after entry does not abort. Seen at
    // step 10 and lost at step 50, it aborts at step 50.
    carpetSeen = carpetSeen || data.vision_magic_carpet_is_ok;
    if (!data.vision_magic_carpet_is_ok && carpetSeen) {
        fsm->postEvent(controller::EVT_DEMO_ABORTED);
        NIMBRAL_LOG(LOG_WARNING, "From demo state: demo aborted -> landing command");
    }
    if (!motorsRunning(data.acquisition->HAL_BLDC_result)) {
        fsm->postEvent(controller::EVT_EMERGENCY);
        NIMBRAL_LOG(LOG_WARNING, "One or more motors not spinning");
    }
    if (data.controller_too_much_angle_detected) {
        fsm->postEvent(controller::EVT_EMERGENCY);
        NIMBRAL_LOG(LOG_WARNING, "Too much angle detected");
    }
}

// The height input takes the opposite sign of the position reference: -1.5 on the third axis
// becomes a height of 1.5.
void ControlStateDemoMagicCarpet::onExit()
{
    DataImpl &data = *Singleton<DataImpl>::get();
    // The demonstration's height becomes the height input of the next state.
    if (StateBlocks *blocks = stateBlocks())
        blocks->heightRef.setHeightInput(-data.controllerPositionRef(2));
    // Only the first two angular rates are cleared; the third is left as it is.
    data.controllerJerkNEDRef.setZero();
    data.controllerAngularRatesInput(0) = 0.0f;
    data.controllerAngularRatesInput(1) = 0.0f;
    data.headingOffset = 0.0f;
}

} // namespace Mirel
