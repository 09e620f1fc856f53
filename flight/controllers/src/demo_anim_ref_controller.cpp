/*
 * Plays scripted roll, pitch and yaw movements into ref_angles_demo. On each call, compute()
 * latches the request and its parameters, restarts the clocks if a request is set, lets
 * applyScript() fill in the angles and then publishes them. Two clocks advance together: the
 * elapsed time decides when the animation ends, while the phase time restarts every period and
 * shapes the movement. The request shares its parameter with an output and is cleared on each
 * call, so one request starts one animation.
 */
#include "demo_anim_ref_controller.h"

#include <cmath>
#include <numbers>

namespace Nimbral
{

namespace
{

constexpr double twoPi = 6.283185307179586;
constexpr float degreesToRadians = 0.017453292f;

// The scripts of anim_enum_script.
enum Script : int32_t {
    YawTurn = 5,
    YawKick = 6,
    RollKick = 7,
    PitchKick = 8,
    YawSine = 9,
    RollSine = 10,
    PitchSine = 11,
    Circle = 13,
    Pulses = 14,
};

} // namespace

DemoAnimRefControllerRecords::Input DemoAnimRefControllerRecords::initInput(DataManager &store,
                                                                            const Node &node)
{
    Input in;
    in.ref_angles_demo = bindInput<Eigen::Vector3f>(store, node, "ref_angles_demo");
    in.state_control_anim_script = bindInput<int32_t>(store, node, "state_control_anim_script");
    in.anim_enum_script = bindInput<int32_t>(store, node, "anim_enum_script");
    in.anim_start_amplitude = bindInput<float>(store, node, "anim_start_amplitude");
    in.anim_start_frequence = bindInput<float>(store, node, "anim_start_frequence");
    in.anim_start_duration = bindInput<float>(store, node, "anim_start_duration");
    return in;
}

DemoAnimRefControllerRecords::Output DemoAnimRefControllerRecords::initOutput(DataManager &store,
                                                                              const Node &node)
{
    Output out;
    out.ref_angles_demo = bindOutput<Eigen::Vector3f>(store, node, "ref_angles_demo");
    out.state_control_anim_script = bindOutput<int32_t>(store, node, "state_control_anim_script");
    return out;
}

DemoAnimRefControllerRecords::Config DemoAnimRefControllerRecords::initConfig(DataManager &store,
                                                                              const Node &node)
{
    return {bindConfig<float>(store, node, "adcTs")};
}

DemoAnimRefController::DemoAnimRefController(DataManager &store, const Node &node)
    : AlgorithmBlock(store, node)
{
}

// Runs on every call, not just at a request, so a new amplitude, frequency, duration or script
// acts on an animation already running. The amplitude arrives in degrees: 90 becomes about 1.57.
void DemoAnimRefController::latchInputs()
{
    animRequest = *input.state_control_anim_script;
    animScript = *input.anim_enum_script;
    animAmplitude = *input.anim_start_amplitude * degreesToRadians;
    animDuration = *input.anim_start_duration;
    animFrequency = *input.anim_start_frequence;
}

void DemoAnimRefController::compute()
{
    latchInputs();
    // Starting from zero makes an axis that the script does not drive, or an animation that has
    // ended, give an angle of 0.
    animAngles = {};
    bool runs;
    // A request during an animation restarts it from the beginning. With a duration of 0 or below
    // nothing is played.
    if (animRequest != 0) {
        animElapsedTime = 0.0f;
        animPhaseTime = 0.0f;
        runs = animDuration > 0.0f;
    } else {
        // Once the elapsed time has reached the duration it stops advancing, so the angles stay 0
        // until a new request or a longer duration.
        runs = animElapsedTime < animDuration;
    }
    // A frequency of 0 or below has no period: no animation at all.
    if (runs && animFrequency > 0.0f) {
        const float period = 1.0f / animFrequency;
        // The wrap comes before the script, which therefore sees a phase time no longer than one
        // period: 2 s at 0.5 Hz.
        if (animPhaseTime > period)
            animPhaseTime = 0.0f;
        applyScript(period);
        // The clocks advance after the script, so the first call works at time 0; the kicks depend
        // on that.
        animElapsedTime += *config.adcTs;
        animPhaseTime += *config.adcTs;
    }

    *output.state_control_anim_script = 0;
    Eigen::Vector3f &angles = *output.ref_angles_demo;
    angles.x() = animAngles.x;
    angles.y() = animAngles.y;
    // A full turn reaches 360 degrees, so yaw is brought back within half a turn: 270 degrees is
    // published as -90. Roll and pitch are not wrapped.
    while (static_cast<double>(animAngles.z) > std::numbers::pi)
        animAngles.z = static_cast<float>(static_cast<double>(animAngles.z) - twoPi);
    while (static_cast<double>(animAngles.z) < -std::numbers::pi)
        animAngles.z = static_cast<float>(static_cast<double>(animAngles.z) + twoPi);
    angles.z() = animAngles.z;
}

void DemoAnimRefController::applyScript(float period)
{
    const float a = animAmplitude;
    const float t = animPhaseTime;
    // Fraction of the period done, from 0 to 1; theta is the same fraction as an angle for the
    // sine scripts.
    const float phase = t * animFrequency;
    const auto theta = static_cast<float>(static_cast<double>(phase) * twoPi);
    // True on the call where the phase clock has just restarted, so a kick lasts one call and
    // comes back every period while the animation runs.
    const bool firstStep = t < *config.adcTs;
    switch (animScript) {
    // One full turn per period. The amplitude gives nothing but the direction: a quarter of the
    // way through, yaw is 90 degrees, or -90 for a negative amplitude.
    case YawTurn:
        animAngles.z = phase * 360.0f * degreesToRadians;
        if (a < 0.0f)
            animAngles.z = -animAngles.z;
        break;
    case YawKick:
        animAngles.z = firstStep ? a : 0.0f;
        break;
    case RollKick:
        animAngles.x = firstStep ? a : 0.0f;
        break;
    case PitchKick:
        animAngles.y = firstStep ? a : 0.0f;
        break;
    case YawSine:
        animAngles.z = a * std::sin(theta);
        break;
    case RollSine:
        animAngles.x = a * std::sin(theta);
        break;
    case PitchSine:
        animAngles.y = a * std::sin(theta);
        break;
    case Circle: {
        // Begun on x and ended on y, a quarter period apart.
        const float quarter = period * 0.25f;
        // At 0.5 Hz for 4 s a quarter period is 0.5 s: x moves until 3.5 s and y from 0.5 s on.
        // The cosine is 0 a quarter period in, so y sets out without a jump.
        if (static_cast<double>(animElapsedTime) <
            static_cast<double>(animDuration) - static_cast<double>(quarter))
            animAngles.x = a * std::sin(theta);
        if (quarter < animElapsedTime)
            animAngles.y = a * std::cos(theta);
        break;
    }
    case Pulses:
        applyPulses(period);
        break;
    // A script number without a case, such as 12, leaves the angles at 0 while the clocks still
    // run to the end of the duration.
    default:
        break;
    }
}

// Holds an angle at full amplitude instead of swinging it. At 0.4 Hz the period is 2.5 s and q is
// 2: nothing moves for 2 s, then roll stays at the amplitude until compute() restarts the phase
// clock. With a period under one second q is 0, and roll holds the amplitude from the start.
void DemoAnimRefController::applyPulses(float period)
{
    // Whole seconds of the period, kept in float: a huge period must not overflow an integer.
    const float q = std::trunc(period);
    const float t = animPhaseTime;
    const float a = animAmplitude;
    for (int k = 1; k <= 8; ++k) {
        const float start = static_cast<float>(k) * q;
        if (start > t)
            return;
        if (t < start + 10.0f) {
            const float sign = (k - 1) % 4 < 2 ? a : -a;
            if (k <= 4)
                animAngles.x = sign;
            else
                animAngles.y = sign;
            return;
        }
    }
    animPhaseTime = 0.0f;
}

} // namespace Nimbral
