/*
 * Holds the drone in place while the sticks are at rest, with the speed loop supplying the tilt
 * input to the common flight chain. After the control step, update() reads the detection flags and
 * estimates in the shared DataImpl and posts an event for each reason to leave.
 */
#include "control_state_hovering.h"

#include "flight_state_helpers.h"
#include "nimbral_log.h"
#include "singleton.h"
#include "state_blocks.h"

namespace Mirel
{

namespace
{

constexpr int32_t ledsHovering = 0x2;

} // namespace

void ControlStateHovering::onEnter()
{
    NIMBRAL_LOG(LOG_INFO, "Hovering state entry");
    // Adds its bit to the shared word and leaves the patterns asked by other states set; onExit()
    // does not remove it.
    Singleton<DataImpl>::get()->command->HAL_leds_command |= ledsHovering;
    ConfigManager &config = *ConfigManager::get();
    config.quatControlResetIntegral = false;
    config.gainsQuaternion = config.gainsQuaternionSet.select("Default");
    selectUserYawLimits(config);
    // Clears the range detection that update() runs on every step, so the new hover does not start
    // from the earlier detection state.
    if (StateBlocks *blocks = stateBlocks())
        blocks->eventDetection.resetSafeRangeDetection();
}

void ControlStateHovering::update()
{
    if (StateBlocks *blocks = stateBlocks()) {
        blocks->speedLoop.compute();
        finishAngleInput(*blocks);
        runFlightChain(*blocks);
        blocks->eventDetection.detectInvalidRange();
    }
    const DataImpl &data = *Singleton<DataImpl>::get();
    // The checks are not exclusive: moved sticks and an inaccurate speed in the same update post
    // both events, the user command first.
    if (!horizontalSticksAtRest(data)) {
        fsm->postEvent(controller::EVT_USER_COMMAND);
        NIMBRAL_LOG(LOG_INFO, "From Hovering State: Send user horizontal command");
    }
    // The hold depends entirely on the speed loop, so without a reliable speed estimate the state
    // has to be left.
    if (!data.speedEstimatedIsAccurate) {
        fsm->postEvent(controller::EVT_SPEED_NOT_ACCURATE);
        NIMBRAL_LOG(LOG_WARNING,
                    "From Hovering state: speed is not accurate, transition to flying state");
    }
    if (data.controller_too_much_angle_detected) {
        fsm->postEvent(controller::EVT_EMERGENCY);
        NIMBRAL_LOG(LOG_WARNING, "From Hovering state: Too much angle detected");
    }
    if (data.controller_cutout_detected) {
        fsm->postEvent(controller::EVT_CUTOUT_DETECTED);
        NIMBRAL_LOG(LOG_WARNING, "From Hovering state: Cutout detected");
    }
    if (data.vision_magic_carpet_is_ok) {
        fsm->postEvent(controller::EVT_DEMO_REQUEST);
        NIMBRAL_LOG(LOG_INFO, "From Hovering state: Magic carpet transition");
    }
    if (data.controller_invalidRange) {
        fsm->postEvent(controller::EVT_DISCONNECTED);
        NIMBRAL_LOG(LOG_INFO, "From hovering state: disconnected, 2m altitude request");
    }
}

void ControlStateHovering::onExit()
{
    // Drops the integral built up while holding position, so the next state that uses the speed
    // loop does not inherit it.
    if (StateBlocks *blocks = stateBlocks())
        blocks->speedLoop.resetIntegral();
    NIMBRAL_LOG(LOG_INFO, "Hovering state exit");
}

} // namespace Mirel
