/*
 * Brakes the horizontal motion by letting the speed loop produce the tilt input for the common
 * flight chain. Braking counts as finished once the estimated speed has changed sign on both axes,
 * which update() follows by comparing each speed with the one kept from the previous step. Stick
 * movement, excessive tilt, a cut-out or the demo flag also post events that lead out of the
 * state.
 */
#include "control_state_go_to_fix.h"

#include "flight_state_helpers.h"
#include "nimbral_log.h"
#include "singleton.h"
#include "state_blocks.h"

namespace Mirel
{

void ControlStateGoToFix::onEnter()
{
    NIMBRAL_LOG(LOG_INFO, "Go to fix entry");
    ConfigManager &config = *ConfigManager::get();
    config.maxPsiRef = config.maxPsiRefSet.select("User");
    config.maxRRef = config.maxRRefSet.select("GoToFix");
    config.maxAngularRateRef = config.maxAngularRateRefSet.select("GoToFix");
    config.angleRefMax = config.angleRefMaxSet.select("GoToFix");
    config.gainQuatIdealModelYaw = config.gainQuatIdealModelYawSet.select("User");
    config.imu_fusion_bias_gain = config.imuFusionBiasGainSet.select("Slow");
    config.imu_fusion_acc_gain = config.imuFusionAccGainSet.select("Slow");
    // Starts braking without integral action left over from earlier use of the speed loop;
    // onExit() clears it again for the next user.
    if (StateBlocks *blocks = stateBlocks())
        blocks->speedLoop.resetIntegral();
    const Eigen::Vector3f &speed = Singleton<DataImpl>::get()->estimator_v_horz_m_s;
    // Seeding with the present speed keeps the first update from comparing against a value left by
    // an earlier entry, which could count as a false crossing.
    previousSpeedX = speed.x();
    previousSpeedY = speed.y();
    zeroCrossedX = false;
    zeroCrossedY = false;
}

void ControlStateGoToFix::update()
{
    if (StateBlocks *blocks = stateBlocks()) {
        // The speed loop takes the place of the stick computation used in piloted flight, so it
        // must run before the angle input is finished.
        blocks->speedLoop.compute();
        finishAngleInput(*blocks);
        runFlightChain(*blocks);
    }
    const DataImpl &data = *Singleton<DataImpl>::get();
    if (!horizontalSticksAtRest(data)) {
        NIMBRAL_LOG(LOG_INFO, "From go to fix state: user command");
        fsm->postEvent(controller::EVT_USER_COMMAND);
    }
    using Nimbral::Utils::sign;
    float speedX = data.estimator_v_horz_m_s.x();
    float speedY = data.estimator_v_horz_m_s.y();
    // Each flag latches, so the axes need not cross in the same step. If x goes from 0.4 to -0.1,
    // its flag stays set while y is still braking; when y later goes from -0.2 to 0.1, both are
    // set and the state is done. The previous speeds are overwritten only after both comparisons.
    zeroCrossedX = zeroCrossedX || sign(speedX) != sign(previousSpeedX);
    zeroCrossedY = zeroCrossedY || sign(speedY) != sign(previousSpeedY);
    previousSpeedX = speedX;
    previousSpeedY = speedY;
    if (zeroCrossedX && zeroCrossedY) {
        NIMBRAL_LOG(LOG_INFO, "From go to fix state: finished with speed zero crossing");
        fsm->postEvent(controller::EVT_GO_TO_FIX_DONE);
    }
    if (data.controller_too_much_angle_detected) {
        NIMBRAL_LOG(LOG_WARNING, "From go to fix state: too much angle detected");
        fsm->postEvent(controller::EVT_EMERGENCY);
    }
    if (data.controller_cutout_detected) {
        fsm->postEvent(controller::EVT_CUTOUT_DETECTED);
        NIMBRAL_LOG(LOG_WARNING, "From go to fix state: Cutout detected");
    }
    if (data.vision_magic_carpet_is_ok) {
        NIMBRAL_LOG(LOG_INFO, "From go to fix state: demo transition");
        fsm->postEvent(controller::EVT_DEMO_REQUEST);
    }
}

void ControlStateGoToFix::onExit()
{
    Eigen::Vector3f &tiltReference = Singleton<DataImpl>::get()->controllerTiltYawAnglesRef;
    // Clears the tilt left by braking but keeps the third component, the yaw reference.
    tiltReference.x() = 0.0f;
    tiltReference.y() = 0.0f;
    ConfigManager &config = *ConfigManager::get();
    config.maxAngularRateRef = config.maxAngularRateRefSet.select("Default");
    config.angleRefMax = config.angleRefMaxSet.select("Default");
    config.imu_fusion_bias_gain = config.imuFusionBiasGainSet.select("Fast");
    config.imu_fusion_acc_gain = config.imuFusionAccGainSet.select("Fast");
    if (StateBlocks *blocks = stateBlocks())
        blocks->speedLoop.resetIntegral();
}

} // namespace Mirel
