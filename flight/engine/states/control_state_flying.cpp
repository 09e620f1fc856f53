/*
 * Runs piloted flight: on each update the stick commands become tilt inputs, which pass through
 * the attitude, height and motor stages, and the flags left in the shared DataImpl are then turned
 * into state machine events. Entry and exit select the gain variants in the shared ConfigManager
 * that the rest of the engine reads. The chain from attitude to motors is also used by the go to
 * fix and hovering states.
 */
#include "control_state_flying.h"

#include "flight_state_helpers.h"
#include "nimbral_log.h"
#include "singleton.h"
#include "state_blocks.h"

namespace Mirel
{

// The caller must have completed the angle input for this step first. The height reference is
// computed before the height loop that follows it, and the motors are driven once both loops have
// run.
void runFlightChain(StateBlocks &blocks)
{
    runAttitudeLoop(blocks);
    blocks.heightRef.computeVerticalSpeedInput();
    blocks.heightRef.compute();
    blocks.heightLoop.selectGainsFromUltrasound();
    runHeightLoop(blocks);
    driveMotors(blocks);
    blocks.eventDetection.detectCutOut();
}

namespace
{

// The user's tilt limit shrinks from the "Max" variant at the "Min" air speed to the "Min"
// variant at the "Max" air speed.
void scheduleUserTiltLimit(const DataImpl &data, ConfigManager &config)
{
    float low = config.airSpeedLimitSet.select("Min");
    float high = config.airSpeedLimitSet.select("Max");
    // The ratio is clamped, so speeds outside the two limits give exactly one variant. With limits
    // of 2 and 10 and a speed of 4, t is 0.25 and the result is a quarter of the smallest angle
    // plus three quarters of the largest. The limits must differ, since their difference is the
    // divisor.
    float t = Nimbral::Utils::saturate((data.airSpeedBody.norm() - low) / (high - low), 0.0f, 1.0f);
    const Eigen::Array2f &smallest = config.angleRefMaxUserSet.select("Min");
    const Eigen::Array2f &largest = config.angleRefMaxUserSet.select("Max");
    for (int i = 0; i < 2; i++)
        config.angleRefMaxUser[i] = t * smallest[i] + (1.0f - t) * largest[i];
}

} // namespace

void ControlStateFlying::onEnter()
{
    NIMBRAL_LOG(LOG_INFO, "Flying entry");
    ConfigManager &config = *ConfigManager::get();
    selectUserYawLimits(config);
    if (StateBlocks *blocks = stateBlocks())
        blocks->angleInput.resetUserCommandFilters();
    config.quatControlResetIntegral = false;
    config.gainsQuaternion = config.gainsQuaternionSet.select("Default");
    config.imu_fusion_bias_gain = config.imuFusionBiasGainSet.select("Slow");
    config.imu_fusion_acc_gain = config.imuFusionAccGainSet.select("Slow");
}

void ControlStateFlying::update()
{
    const DataImpl &data = *Singleton<DataImpl>::get();
    ConfigManager &config = *ConfigManager::get();
    // Comes before the stick computation, so the tilt limit for the current air speed is already
    // in the configuration.
    scheduleUserTiltLimit(data, config);
    if (StateBlocks *blocks = stateBlocks()) {
        blocks->angleInput.computeTiltFromUserCommand();
        if (config.usrConfigEnableAutoBankedTurn.value)
            blocks->angleInput.addBankedTurn(true, true);
        finishAngleInput(*blocks);
        runFlightChain(*blocks);
        blocks->eventDetection.detectInvalidRange();
    }
    // Centred sticks are not enough: go to fix brakes on the estimated speed and ends on its sign
    // changes, so it needs an accurate estimate.
    if (horizontalSticksAtRest(data) && data.speedEstimatedIsAccurate)
        fsm->postEvent(controller::EVT_GO_TO_FIX);
    // The tests from here on are independent, so one update can post several events, in this
    // order.
    if (!motorsRunning(data.acquisition->HAL_BLDC_result)) {
        fsm->postEvent(controller::EVT_EMERGENCY);
        NIMBRAL_LOG(LOG_WARNING, "From flying state: One or more motors not spinning");
    }
    if (data.controller_too_much_angle_detected) {
        fsm->postEvent(controller::EVT_EMERGENCY);
        NIMBRAL_LOG(LOG_WARNING, "From flying state: Too much angle detected");
    }
    if (data.controller_cutout_detected) {
        fsm->postEvent(controller::EVT_CUTOUT_DETECTED);
        NIMBRAL_LOG(LOG_WARNING, "From flying state: Cutout detected");
    }
    if (data.controller_invalidRange) {
        fsm->postEvent(controller::EVT_DISCONNECTED);
        NIMBRAL_LOG(LOG_INFO, "From flying state: disconnected, 2m altitude request");
    }
}

void ControlStateFlying::onExit()
{
    NIMBRAL_LOG(LOG_INFO, "Flying state exit");
    ConfigManager &config = *ConfigManager::get();
    // Undoes the Slow choice made on entry; the configuration is shared and would otherwise carry
    // it into the next state.
    config.imu_fusion_bias_gain = config.imuFusionBiasGainSet.select("Fast");
    config.imu_fusion_acc_gain = config.imuFusionAccGainSet.select("Fast");
}

} // namespace Mirel
