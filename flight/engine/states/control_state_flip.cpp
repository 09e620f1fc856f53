/*
 * Performs a full turn in roll or pitch in three phases: climb to gain upward speed, rotate with
 * reduced thrust, and recover until nearly level. Every update runs the current phase and then the
 * attitude loop and motor blocks, so a phase acts through the references and commands it leaves in
 * DataImpl. Entry loads the Flip settings and saves the height input; exit puts back the Default
 * settings and that height.
 */
#include "control_state_flip.h"

#include "flight_state_helpers.h"
#include "nimbral_log.h"
#include "singleton.h"
#include "state_blocks.h"

#include <algorithm>
#include <cmath>

namespace Mirel
{

namespace
{

constexpr float twoPi = 6.2831855f;
constexpr float maxTiltForHoverFeedforward = 0.8726646f; // 50 degrees

// The height command moves toward the target by at most the flip's slope per step.
void rampHeightCommand(DataImpl &data, float target)
{
    // With a slope of 0.5, a command of 0 and a target of -2, four steps give -0.5, -1, -1.5 and
    // -2.
    float &command = data.controller_motor_cmd_height_compensated;
    command += Nimbral::Utils::saturateSymmetric(target - command,
                                                 ConfigManager::get()->ffLossSlopeForFlip);
}

} // namespace

void ControlStateFlip::onEnter()
{
    StateBlocks *blocks = stateBlocks();
    if (blocks)
        blocks->helpers.baro.setAltitudeCompensationEnabled(false);
    ConfigManager &config = *ConfigManager::get();
    selectUserYawLimits(config);
    // Keeps the bias correction out of the IMU fusion during the turn; onExit() selects the Fast
    // gain.
    config.imu_fusion_bias_gain = 0.0f;
    flipTime = 0.0f;
    climbTime = 0.0f;
    flipPhase = 0;
    rollTarget = 0.0f;
    pitchTarget = 0.0f;
    config.angleRefMax = config.angleRefMaxSet.select("Flip");
    config.maxVerticalAcceleration = config.maxVerticalAccelerationSet.select("Flip");
    config.rpmMaxAttitudeCommand = config.rpmMaxAttitudeCommandSet.select("Flip");
    config.maxAngularRateRef = config.maxAngularRateRefSet.select("Flip");
    DataImpl &data = *Singleton<DataImpl>::get();
    // Each known type sets one axis to a full turn. Another type leaves both at zero, and the
    // estimated duration is then just 0.065 s.
    switch (data.flipType) {
    case 0:
        pitchTarget = -twoPi;
        break;
    case 1:
        pitchTarget = twoPi;
        break;
    case 2:
        rollTarget = twoPi;
        break;
    case 3:
        rollTarget = -twoPi;
        break;
    default:
        break;
    }
    // One target at most is non-zero, so the larger size is the turn to make. At 12.566 rad/s a
    // full turn takes 0.5 s, which gives an estimate of 0.565 s.
    double turn = std::max(std::fabs(static_cast<double>(rollTarget)),
                           std::fabs(static_cast<double>(pitchTarget)));
    estimatedFlipDuration =
        static_cast<float>(turn / static_cast<double>(config.maxAngularRateRef) + 0.065);
    savedHeightInput = data.controller_h.value;
    data.headingOffset = 0.0f;
    NIMBRAL_LOG(LOG_INFO, "Flip entry, estimated duration : %fs",
                static_cast<double>(estimatedFlipDuration));
}

// The vertical speed that gravity takes away during the flip, scaled by the ratio.
void ControlStateFlip::climb()
{
    DataImpl &data = *Singleton<DataImpl>::get();
    ConfigManager &config = *ConfigManager::get();
    // Half of what gravity takes away over the estimated duration: a ratio of 1 and 0.565 s give
    // about 2.77 m/s.
    float climbSpeed = config.speedBeforeFlipRatio * estimatedFlipDuration * 9.81f * 0.5f;
    data.controllerVerticalSpeedInput = climbSpeed;
    if (StateBlocks *blocks = stateBlocks()) {
        blocks->heightRef.compute();
        blocks->heightLoop.selectGainsFromUltrasound();
        blocks->heightLoop.compute();
        blocks->heightLoop.compensateHeightCommand();
        blocks->heightLoop.setHoverFeedforward();
    }
    climbTime = addStep(climbTime);
    // Compares the speed reference, not the measured speed. For a climb speed of 2.77 the turn
    // starts at about 2.49.
    if (static_cast<double>(data.controllerVerticalSpeedRef) >=
        0.9 * static_cast<double>(climbSpeed)) {
        // update() runs angleRef after the phase, so the turn begins in this same step.
        data.controllerTiltYawAnglesInput(0) = rollTarget;
        data.controllerTiltYawAnglesInput(1) = pitchTarget;
        config.gainsQuaternion = config.gainsQuaternionSet.select("Flip");
        flipPhase = 1;
    }
}

void ControlStateFlip::rotate()
{
    DataImpl &data = *Singleton<DataImpl>::get();
    // The target is negative, which lowers the height command while the thrust no longer points
    // up.
    rampHeightCommand(data, -ConfigManager::get()->ffLossForFlip);
    flipTime = addStep(flipTime);
    // The remaining part of the turn belongs to recover(): with an estimate of 0.565 s, the change
    // comes at about 0.34 s.
    if (static_cast<double>(flipTime) >= 0.6 * static_cast<double>(estimatedFlipDuration))
        flipPhase = 2;
}

void ControlStateFlip::recover()
{
    DataImpl &data = *Singleton<DataImpl>::get();
    ConfigManager &config = *ConfigManager::get();
    const DataImpl::Vector3f &euler = data.estimator_fused_euler_angles_rad;
    float tilt = std::sqrt(euler(0) * euler(0) + euler(1) * euler(1));
    float target = 0.0f;
    // Beyond 50 degrees the command stays lowered; below that it ramps back to zero and the hover
    // feed-forward returns.
    if (tilt > maxTiltForHoverFeedforward) {
        target = -config.ffLossForFlip;
    } else if (StateBlocks *blocks = stateBlocks()) {
        blocks->heightLoop.setHoverFeedforward();
    }
    rampHeightCommand(data, target);
    flipTime = addStep(flipTime);
    // Read from the Default set because angleRefMax still holds the Flip limits. The flip must end
    // within what the next state allows.
    const ConfigManager::Vector2f &limits = config.angleRefMaxSet.select("Default");
    float limit = std::min(limits(0), limits(1));
    const DataImpl::Vector3f &rates = data.controllerAngularRatesRef;
    // Limits of 0.5 and 0.6 require a tilt under 0.45. Both angular rate references must be small
    // as well, so the drone is not just passing through level.
    if (static_cast<double>(tilt) < 0.9 * static_cast<double>(limit) &&
        config.maxAngularRateRefToFinishFlip >= std::fabs(rates(0)) &&
        config.maxAngularRateRefToFinishFlip >= std::fabs(rates(1)))
        flipPhase = 3;
}

void ControlStateFlip::update()
{
    switch (flipPhase) {
    case 0:
        climb();
        break;
    case 1:
        rotate();
        break;
    case 2:
        recover();
        break;
    default:
        break;
    }
    if (StateBlocks *blocks = stateBlocks()) {
        blocks->angleRef.compute();
        blocks->quaternionLoop.compute();
        blocks->angleFeedforward.addTrajectoryFeedforward();
        blocks->angleFeedforward.compensateAerodynamicTorque();
        blocks->mixRPM.compute();
        blocks->pwm.compute();
    }
    // Flip has no landing, cut-out or angle exit: a climb that never reaches its speed is
    // bounded like the turn itself.
    float limit = 3.0f * estimatedFlipDuration;
    // Each time has its own limit: with an estimate of 0.565 s, the climb may take up to 1.695 s
    // and the turn with its recovery as long again.
    if (flipTime >= limit || climbTime >= limit) {
        fsm->postEvent(controller::EVT_FLIP_DONE);
        NIMBRAL_LOG(LOG_WARNING, "Flip exit on duration");
    }
    if (flipPhase == 3) {
        fsm->postEvent(controller::EVT_FLIP_DONE);
        NIMBRAL_LOG(LOG_INFO, "Flip exit on finished");
    }
}

void ControlStateFlip::onExit()
{
    StateBlocks *blocks = stateBlocks();
    ConfigManager &config = *ConfigManager::get();
    // Follows the configuration instead of simply switching on, so a disabled compensation stays
    // disabled.
    if (blocks)
        blocks->helpers.baro.setAltitudeCompensationEnabled(config.enablePressureCompensation);
    config.angleRefMax = config.angleRefMaxSet.select("Default");
    config.maxAngularRateRef = config.maxAngularRateRefSet.select("Default");
    config.maxVerticalAcceleration = config.maxVerticalAccelerationSet.select("Default");
    config.rpmMaxAttitudeCommand = config.rpmMaxAttitudeCommandSet.select("Default");
    DataImpl &data = *Singleton<DataImpl>::get();
    data.controllerTiltYawAnglesRef(0) = 0.0f;
    data.controllerTiltYawAnglesRef(1) = 0.0f;
    // The climb and the turn move the drone vertically, so the height input from before the flip
    // is restored and the trajectory restarts there with zero for its other two values.
    data.controller_h.value = savedHeightInput;
    if (blocks) {
        blocks->angleRef.resetTiltState();
        blocks->heightRef.initTrajectory(savedHeightInput, 0.0f, 0.0f);
    }
    config.imu_fusion_bias_gain = config.imuFusionBiasGainSet.select("Fast");
    data.headingOffset = 0.0f;
}

} // namespace Mirel
