/*
 * Computes the vertical command of the drone in two parts: a feedback command from the altitude
 * and vertical speed errors, and a feedforward set by takeoff, hover or rolling. compute()
 * publishes the plain feedback and keeps it for compensateHeightCommand(), which scales it for the
 * tilt. The feedforward methods keep their value in the same way for compensateFeedforward().
 * Apart from the rolling command, they also put the unscaled value in the compensated output, so
 * the compensation must come after them. The feedback gains come from a named set and are blended
 * with the horizontal speed.
 */
#include "height_loop_controller.h"

#include "math_utils.h"

#include <cmath>

namespace Nimbral
{

namespace
{

constexpr float hoverFeedforward = 9.81f;

} // namespace

HeightLoopControllerRecords::Input HeightLoopControllerRecords::initInput(DataManager &store,
                                                                          const Node &node)
{
    Input in;
    in.estimator_altitude = bindInput<float>(store, node, "estimator_altitude");
    in.controllerHeightRef = bindInput<float>(store, node, "controllerHeightRef");
    in.controllerVerticalSpeedRef = bindInput<float>(store, node, "controllerVerticalSpeedRef");
    in.usr_cmd_vertical_speed = bindInput<float>(store, node, "usr_cmd_vertical_speed");
    in.estimator_v_horz_m_s = bindInput<Eigen::Vector3f>(store, node, "estimator_v_horz_m_s");
    in.estCosThetaCosPhi = bindInput<float>(store, node, "estCosThetaCosPhi");
    in.estimator_use_US = bindInput<bool>(store, node, "estimator_use_US");
    in.controller_height_trajectory_ff =
        bindInput<float>(store, node, "controller_height_trajectory_ff");
    in.gpsAltitude_m = bindInput<float>(store, node, "gpsAltitude_m");
    in.gpsDataOk = bindInput<bool>(store, node, "gpsDataOk");
    return in;
}

HeightLoopControllerRecords::Output HeightLoopControllerRecords::initOutput(DataManager &store,
                                                                            const Node &node)
{
    Output out;
    out.controller_motor_cmd_ff = bindOutput<float>(store, node, "controller_motor_cmd_ff");
    out.controller_motor_cmd_height = bindOutput<float>(store, node, "controller_motor_cmd_height");
    out.controller_motor_cmd_height_compensated =
        bindOutput<float>(store, node, "controller_motor_cmd_height_compensated");
    out.controller_motor_cmd_ff_compensated =
        bindOutput<float>(store, node, "controller_motor_cmd_ff_compensated");
    return out;
}

HeightLoopControllerRecords::Config HeightLoopControllerRecords::initConfig(DataManager &store,
                                                                            const Node &node)
{
    Config cfg;
    cfg.maxHeightIntegralCommand = bindConfig<float>(store, node, "maxHeightIntegralCommand");
    cfg.heightCommandMax = bindConfig<float>(store, node, "heightCommandMax");
    cfg.heightFeedforwardCommandMin = bindConfig<float>(store, node, "heightFeedforwardCommandMin");
    cfg.heightFeedforwardCommandMax = bindConfig<float>(store, node, "heightFeedforwardCommandMax");
    cfg.heightCommandCompensationMax =
        bindConfig<float>(store, node, "heightCommandCompensationMax");
    cfg.minAltitudeCommandeForSecondSlope =
        bindConfig<float>(store, node, "minAltitudeCommandeForSecondSlope");
    cfg.RpmFfMaxForTakeOff = bindConfig<float>(store, node, "RpmFfMaxForTakeOff");
    cfg.altitudeCommandSecondSlopeForTakeOff =
        bindConfig<float>(store, node, "altitudeCommandSecondSlopeForTakeOff");
    cfg.altitudeCommandFirstSlopeForTakeOff =
        bindConfig<float>(store, node, "altitudeCommandFirstSlopeForTakeOff");
    cfg.ffForRolling = bindConfig<float>(store, node, "ffForRolling");
    cfg.userCmdGainRolling = bindConfig<float>(store, node, "userCmdGainRolling");
    cfg.horzSpeedThreshold = bindConfig<Eigen::Vector2f>(store, node, "horzSpeedThreshold");
    // One factor each for kp, ki and kd, in that order; they take full effect at high horizontal
    // speed.
    cfg.controlGainsCoeffHeightEfficiency =
        bindConfig<Eigen::Vector3f>(store, node, "controlGainsCoeffHeightEfficiency");
    cfg.ctrlGainAltitudeSet =
        bindConfig<ParamSet<ControlGainsPID>>(store, node, "ctrlGainAltitudeSet");
    cfg.enableAltitudeGainSpeedScaling =
        bindConfig<bool>(store, node, "enableAltitudeGainSpeedScaling");
    cfg.altitudeGainUSUnavailableCount =
        bindConfig<int32_t>(store, node, "altitudeGainUSUnavailableCount");
    cfg.adcTs = bindConfig<float>(store, node, "adcTs");
    cfg.initFeedforwardForTakeoff = bindConfig<float>(store, node, "initFeedforwardForTakeoff");
    cfg.emergencyLandingParameters =
        bindConfig<EmergencyLandingParameters>(store, node, "emergencyLandingParameters");
    return cfg;
}

HeightLoopController::HeightLoopController(DataManager &store, const Node &node)
    : AlgorithmBlock(store, node)
{
    setGains("Default");
}

// A name missing from the set leaves the present gains in force.
void HeightLoopController::setGains(std::string_view name)
{
    const auto &variants = config.ctrlGainAltitudeSet->variants;
    const auto found = variants.find(name);
    if (found != variants.end())
        gains = found->second;
}

// Grows from 0 at the first speed threshold to 1 at the second, which must be the larger. With
// thresholds of 2 and 6 and a velocity of (3, 4), the speed is 5 and the factor 0.75. When scaling
// is off, the 0 leaves the gains as they are.
float HeightLoopController::computeSpeedScalingFactor() const
{
    if (!*config.enableAltitudeGainSpeedScaling)
        return 0.0f;
    const Eigen::Vector3f &v = *input.estimator_v_horz_m_s;
    const Eigen::Vector2f &threshold = *config.horzSpeedThreshold;
    const float speed = std::sqrt(v.x() * v.x() + v.y() * v.y());
    return Utils::saturate((speed - threshold[0]) / (threshold[1] - threshold[0]), 0.0f, 1.0f);
}

void HeightLoopController::compute()
{
    const float heightError = *input.controllerHeightRef - *input.estimator_altitude;
    // The reference and the z velocity have opposite signs, hence the sum: a reference of 1 with a
    // z velocity of -1 is no error.
    const float speedError = *input.controllerVerticalSpeedRef + input.estimator_v_horz_m_s->z();
    const float s = computeSpeedScalingFactor();
    const Eigen::Vector3f &efficiency = *config.controlGainsCoeffHeightEfficiency;
    // Blends from the plain gain to the gain times its efficiency: with s = 0.75 and an efficiency
    // of 0.8, kp is multiplied by 0.25 + 0.6 = 0.85.
    const float kp = (1.0f - s) * gains.kp + gains.kp * (s * efficiency[0]);
    const float ki = (1.0f - s) * gains.ki + gains.ki * (s * efficiency[1]);
    const float kd = (1.0f - s) * gains.kd + gains.kd * (s * efficiency[2]);
    // The integral is stored with ki already applied, so a change of gains affects what is added
    // from now on and does not make the command jump. The limit stops it from growing under a
    // lasting error.
    integral = Utils::saturateSymmetric(ki * heightError * *config.adcTs + integral,
                                        *config.maxHeightIntegralCommand);
    // The kd term uses the speed error itself, so no altitude signal is differentiated. The total
    // is limited once more, whatever its parts.
    heightCommand = Utils::saturateSymmetric(
        integral + (*input.controller_height_trajectory_ff + kp * heightError) + kd * speedError,
        *config.heightCommandMax);
    *output.controller_motor_cmd_height = heightCommand;
}

// Puts the feedforward at the level from which rampTakeoffFeedforward() climbs and clears the
// feedback in both its plain and compensated form. The selected gains and the count of steps
// without ultrasound are kept.
void HeightLoopController::reset()
{
    feedforward = *config.initFeedforwardForTakeoff;
    publishFeedforward();
    heightCommand = 0.0f;
    integral = 0.0f;
    *output.controller_motor_cmd_height = 0.0f;
    *output.controller_motor_cmd_height_compensated = 0.0f;
}

// Counts the calls in a row without ultrasound, so that a short dropout does not switch the gains.
// With a limit of 3, three misses keep the ultrasound gains and the fourth selects the default
// ones; one good measurement switches back at once.
void HeightLoopController::selectGainsFromUltrasound()
{
    if (*input.estimator_use_US)
        stepsWithoutUltrasound = 0;
    else
        ++stepsWithoutUltrasound;
    setGains(*config.altitudeGainUSUnavailableCount >= stepsWithoutUltrasound ? "Ultrasound"
                                                                              : "Default");
}

// Each call adds a fixed amount, so the climb rate depends on how often this runs. With a
// threshold of 100 and slopes of 5 and 1, the feedforward goes from 95 to 100 and then to 101. The
// slope is chosen from the value before the addition.
void HeightLoopController::rampTakeoffFeedforward()
{
    feedforward += feedforward < *config.minAltitudeCommandeForSecondSlope
                       ? *config.altitudeCommandFirstSlopeForTakeOff
                       : *config.altitudeCommandSecondSlopeForTakeOff;
    // The cap is applied to the stored value, so the ramp stays at the maximum however long it
    // goes on.
    if (feedforward > *config.RpmFfMaxForTakeOff)
        feedforward = *config.RpmFfMaxForTakeOff;
    publishFeedforward();
}

void HeightLoopController::setHoverFeedforward()
{
    setFeedforward(hoverFeedforward);
}

void HeightLoopController::setFeedforward(float value)
{
    feedforward = value;
    publishFeedforward();
}

// The compensated output gets the plain value too, so it is never left over from an earlier step
// when no compensation follows.
void HeightLoopController::publishFeedforward()
{
    *output.controller_motor_cmd_ff = feedforward;
    *output.controller_motor_cmd_ff_compensated = feedforward;
}

// While rolling, an upward stick adds to a fixed level and a downward one counts as 0: a stick of
// 0.5 with a gain of 20 and a level of 30 gives 40. Both compensated outputs receive the command
// directly, without tilt scaling, and the plain outputs are not touched.
void HeightLoopController::computeRollingCommand()
{
    const float command =
        std::fmax(*input.usr_cmd_vertical_speed, 0.0f) * *config.userCmdGainRolling +
        *config.ffForRolling;
    feedforward = command;
    *output.controller_motor_cmd_height_compensated = command;
    *output.controller_motor_cmd_ff_compensated = command;
}

// More tilt needs more thrust: a cosine product of 0.64 gives a factor of 1.25. At 0 or below,
// where the root or the division would fail, the factor is 0. Close to 0 the configured maximum
// takes over.
float HeightLoopController::compensationFactor() const
{
    const float c = *input.estCosThetaCosPhi;
    const float g = c > 0.0f ? 1.0f / std::sqrt(c) : 0.0f;
    return Utils::saturateSymmetric(g, *config.heightCommandCompensationMax);
}

// Works on the command kept by the last compute(), so that must run first in the step. The product
// is not limited again and can exceed heightCommandMax.
void HeightLoopController::compensateHeightCommand()
{
    *output.controller_motor_cmd_height_compensated = compensationFactor() * heightCommand;
}

// Scales the stored feedforward, not the output, so repeated calls do not multiply up. When the
// tilt factor is 0, the lower limit still applies, and the output then depends on the configured
// range alone.
void HeightLoopController::compensateFeedforward()
{
    *output.controller_motor_cmd_ff_compensated =
        Utils::saturate(compensationFactor() * feedforward, *config.heightFeedforwardCommandMin,
                        *config.heightFeedforwardCommandMax);
}

} // namespace Nimbral
