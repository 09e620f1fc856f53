/*
 * Turns height and vertical speed requests into a smooth height reference by integrating an ideal
 * model of the vertical motion. A request is first written to the store as a user speed, a landing
 * speed, a position reference or a height. Then compute, computeFromHeightInput or
 * trackHeightInput bounds it into verticalSpeedRequest and steps the model, which publishes
 * height, speed and a feedforward command. The model states persist between calls, so
 * initTrajectory, setHeight or reset has to align them before a new trajectory, or the reference
 * carries on from the old one.
 */
#include "quad_height_ref_controller.h"

#include "math_utils.h"

#include <algorithm>
#include <cmath>

namespace Nimbral
{

QuadHeightRefControllerRecords::Input QuadHeightRefControllerRecords::initInput(DataManager &store,
                                                                                const Node &node)
{
    Input in;
    in.estimator_altitude_sol_m = bindInput<float>(store, node, "estimator_altitude_sol_m");
    // Bound under the same name as an output too, so a height written by setHeightInput or compute
    // is what later calls read here.
    in.controllerHeightInput = bindInput<float>(store, node, "controllerHeightInput");
    in.controllerVerticalSpeedInput = bindInput<float>(store, node, "controllerVerticalSpeedInput");
    in.usr_cmd_vertical_speed = bindInput<float>(store, node, "usr_cmd_vertical_speed");
    in.controllerPositionRef = bindInput<Eigen::Vector3f>(store, node, "controllerPositionRef");
    in.controllerSpeedNEDRef = bindInput<Eigen::Vector3f>(store, node, "controllerSpeedNEDRef");
    in.estimator_altitude_us_raw = bindInput<float>(store, node, "estimator_altitude_us_raw");
    in.estimator_v_horz_m_s = bindInput<Eigen::Vector3f>(store, node, "estimator_v_horz_m_s");
    in.ultrasoundNewMeasure = bindInput<bool>(store, node, "ultrasoundNewMeasure");
    in.USisDefective = bindInput<bool>(store, node, "USisDefective");
    return in;
}

QuadHeightRefControllerRecords::Output
QuadHeightRefControllerRecords::initOutput(DataManager &store, const Node &node)
{
    Output out;
    out.controllerHeightInput = bindOutput<float>(store, node, "controllerHeightInput");
    out.controllerHeightRef = bindOutput<float>(store, node, "controllerHeightRef");
    out.controllerVerticalSpeedInput =
        bindOutput<float>(store, node, "controllerVerticalSpeedInput");
    out.controllerVerticalSpeedRef = bindOutput<float>(store, node, "controllerVerticalSpeedRef");
    out.controller_height_trajectory_ff =
        bindOutput<float>(store, node, "controller_height_trajectory_ff");
    return out;
}

QuadHeightRefControllerRecords::Config
QuadHeightRefControllerRecords::initConfig(DataManager &store, const Node &node)
{
    Config cfg;
    cfg.landingSpeed = bindConfig<float>(store, node, "landingSpeed");
    cfg.usrConfigMaxAltitude = bindConfig<float>(store, node, "usrConfigMaxAltitude");
    cfg.minAltitude = bindConfig<float>(store, node, "minAltitude");
    // adcTs is the integration step of the model and adcFs turns a height difference into a rate
    // in trackHeightInput, so the two must describe the same control period.
    cfg.adcTs = bindConfig<float>(store, node, "adcTs");
    cfg.adcFs = bindConfig<float>(store, node, "adcFs");
    cfg.motorOmega0 = bindConfig<float>(store, node, "motorOmega0");
    cfg.motorSigma = bindConfig<float>(store, node, "motorSigma");
    cfg.gainIdealModelHeight = bindConfig<float>(store, node, "gainIdealModelHeight");
    cfg.gainIdealModelSpeedZ = bindConfig<float>(store, node, "gainIdealModelSpeedZ");
    cfg.gainIdealModelMotorSpeed = bindConfig<float>(store, node, "gainIdealModelMotorSpeed");
    cfg.gainIdealModelMotorAcc = bindConfig<float>(store, node, "gainIdealModelMotorAcc");
    cfg.maxVerticalAcceleration = bindConfig<float>(store, node, "maxVerticalAcceleration");
    cfg.minVerticalSpeedUser = bindConfig<float>(store, node, "minVerticalSpeedUser");
    cfg.minVerticalSpeed = bindConfig<float>(store, node, "minVerticalSpeed");
    cfg.maxVerticalSpeed = bindConfig<float>(store, node, "maxVerticalSpeed");
    cfg.maxVerticalSpeedForIdealTrajectoryFromHeight =
        bindConfig<float>(store, node, "maxVerticalSpeedForIdealTrajectoryFromHeight");
    cfg.maxHeightIdealCommand = bindConfig<float>(store, node, "maxHeightIdealCommand");
    cfg.thresholdUsHeightForGroundAvoidance_m =
        bindConfig<float>(store, node, "thresholdUsHeightForGroundAvoidance_m");
    cfg.thresholdHorizSpeedForGroundAvoidance_m_s =
        bindConfig<float>(store, node, "thresholdHorizSpeedForGroundAvoidance_m_s");
    cfg.nbUsSampleForGroundAvoidance =
        bindConfig<int32_t>(store, node, "nbUsSampleForGroundAvoidance");
    cfg.gainSpeedHorizToVzRef = bindConfig<float>(store, node, "gainSpeedHorizToVzRef");
    return cfg;
}

QuadHeightRefController::QuadHeightRefController(DataManager &store, const Node &node)
    : AlgorithmBlock(store, node)
{
}

void QuadHeightRefController::setHeightInput(float height)
{
    *output.controllerHeightInput = height;
    // Moving the previous value along with the input makes the next trackHeightInput see no
    // difference, so a height jump adds nothing through its rate term.
    previousHeightInput = height;
}

// Puts the request and the model at the same height, which leaves no height error to correct. The
// model's speed and motor states are kept, so a moving model goes on moving from here.
void QuadHeightRefController::setHeight(float height)
{
    *output.controllerHeightInput = height;
    *output.controllerHeightRef = height;
    idealModelHeight = height;
}

// The references have z pointing down while heights and speeds here are positive upwards, hence
// the sign change: z = -3 becomes a height of 3. The speed serves as the feedforward term of
// computeFromHeightInput.
void QuadHeightRefController::followPositionRef()
{
    *output.controllerHeightInput = -input.controllerPositionRef->z();
    *output.controllerVerticalSpeedInput = -input.controllerSpeedNEDRef->z();
}

// Skips the slowdown near the minimum altitude that computeVerticalSpeedInput applies, so the
// descent can continue below it. Only the limits in compute still act on this speed.
void QuadHeightRefController::setLandingSpeed()
{
    *output.controllerVerticalSpeedInput = -*config.landingSpeed;
}

// Shapes the user's speed by the room left to the ceiling or to the minimum altitude, and leaves
// the result for compute. A descent command never enters the ceiling branches.
void QuadHeightRefController::computeVerticalSpeedInput()
{
    float v = Utils::saturate(*input.usr_cmd_vertical_speed, *config.minVerticalSpeedUser,
                              *config.maxVerticalSpeed);
    // After compute this is the model's own height, so the limits below act on the reference and
    // not on a measured altitude.
    const float h = *input.controllerHeightInput;
    const float aboveGround = h - *input.estimator_altitude_sol_m;
    const float minAltitude = *config.minAltitude;
    const float a = *config.maxVerticalAcceleration;
    // The ceiling counts only when both heights exceed it. Over ground at 3 m, a height of 12 m is
    // 9 m above ground, so a 10 m ceiling still leaves 1 m to climb.
    const float level = std::min(h, aboveGround);
    const float ceiling = *config.usrConfigMaxAltitude;
    if (v >= 0.0f && level > ceiling) {
        // Above the ceiling the model is taken back down to it, as a height request would.
        v = std::max(*config.gainIdealModelHeight * (ceiling - level),
                     *config.minVerticalSpeedUser);
    } else if (v > 0.0f && level >= ceiling) {
        // Reached only with level exactly at the ceiling, since the branch above takes anything
        // higher.
        v = 0.0f;
    } else if (v > 0.0f && a > 0.0f) {
        // The climb slows so that the model stops at the ceiling: its request falls at the
        // acceleration limit and its speed trails the request by 1 / gainIdealModelSpeedZ.
        const float k = *config.gainIdealModelSpeedZ;
        // A gain of zero has no usable lag, and the test also keeps the division defined.
        const float lag = k > 0.0f ? 1.0f / k : 0.0f;
        // Solves v * v / (2 * a) + v * lag = ceiling - level for v. With a = 2, lag = 0.5 and 2 m
        // left, sqrt(0.25 + 2) - 0.5 = 1, so v = 2 m/s: 1 m of braking plus 1 m of lag.
        const float stopping = a * (std::sqrt(lag * lag + 2.0f * (ceiling - level) / a) - lag);
        v = std::min(v, stopping);
    } else if (v < 0.0f && aboveGround <= minAltitude + v * v / (a + a) && !*input.USisDefective) {
        // The descent shrinks to zero as the height input reaches the minimum altitude.
        const float braking = -std::sqrt(2.0f * a * std::max(aboveGround - minAltitude, 0.0f));
        // Both speeds are negative, so max keeps the slower descent. With a = 2, minAltitude = 0.5
        // and v = -2, the limit takes effect from 1.5 m; at 0.75 m it is -sqrt(4 * 0.25) = -1 m/s,
        // and at 0.5 m or lower it is zero. When USisDefective is set the command passes unshaped.
        v = std::max(v, braking);
    }
    *output.controllerVerticalSpeedInput = v;
}

void QuadHeightRefController::initTrajectory(float height, float verticalSpeed, float acceleration)
{
    idealModelHeight = height;
    idealModelSpeedZ = verticalSpeed;
    // The acceleration limit works from this value, so starting it at the given speed avoids a
    // ramp up from zero.
    limitedVerticalSpeedRequest = verticalSpeed;
    // stepIdealModel integrates this state into speed, so it holds a vertical acceleration.
    idealModelMotorSpeed = acceleration;
}

// Brings the model to rest at height zero. The published height and speed references keep their
// last values until the next model step.
void QuadHeightRefController::reset()
{
    *output.controllerHeightInput = 0.0f;
    limitedVerticalSpeedRequest = 0.0f;
    idealModelSpeedZ = 0.0f;
    idealModelMotorAcc = 0.0f;
    idealModelHeight = 0.0f;
    idealModelMotorSpeed = 0.0f;
    previousHeightInput = 0.0f;
}

void QuadHeightRefController::stepIdealModel()
{
    const float T = *config.adcTs;
    const float w = *config.motorOmega0;
    const float sigma = *config.motorSigma;

    // Limits how fast the request may change: at 2 m/s2 and a 5 ms step it moves by at most 0.01
    // m/s, so a 1 m/s change takes 100 steps.
    const float d = Utils::saturateSymmetric(verticalSpeedRequest - limitedVerticalSpeedRequest,
                                             *config.maxVerticalAcceleration * T);
    limitedVerticalSpeedRequest += d;

    // The speed error drives the command while the two motor terms damp it. The same bounded value
    // is published as feedforward.
    const float u = Utils::saturateSymmetric(
        *config.gainIdealModelSpeedZ * (limitedVerticalSpeedRequest - idealModelSpeedZ) -
            *config.gainIdealModelMotorSpeed * idealModelMotorSpeed -
            *config.gainIdealModelMotorAcc * idealModelMotorAcc,
        *config.maxHeightIdealCommand);
    idealModelCommand = u;

    // The old states are copied first so that each integration below uses values from the start of
    // the step, whatever the order of the lines.
    const float acc = idealModelMotorAcc, motor = idealModelMotorSpeed, speed = idealModelSpeedZ;
    // Second-order motor response with unit static gain: once settled, idealModelMotorSpeed equals
    // u.
    idealModelMotorAcc = acc + T * (w * w * u - 2.0f * sigma * w * acc - w * w * motor);
    idealModelMotorSpeed = motor + T * acc;
    idealModelSpeedZ = speed + T * motor;
    idealModelHeight = idealModelHeight + T * speed;

    *output.controllerHeightRef = idealModelHeight;
    *output.controllerVerticalSpeedRef = idealModelSpeedZ;
    *output.controller_height_trajectory_ff = idealModelCommand;
}

void QuadHeightRefController::compute()
{
    // Reads whatever speed was last written, so the input has to be refreshed before each call or
    // the old request is applied again.
    verticalSpeedRequest = Utils::saturate(*input.controllerVerticalSpeedInput,
                                           *config.minVerticalSpeed, *config.maxVerticalSpeed);
    // The model height goes back into the height input afterwards, so a later
    // computeFromHeightInput starts with no height error.
    stepIdealModel();
    *output.controllerHeightInput = idealModelHeight;
}

void QuadHeightRefController::requestFromHeight(float request)
{
    // The symmetric limit comes first, then the separate climb and descent limits may tighten one
    // side. With limits of 3, -2 and 4, a request of -5 ends at -2 and one of 5 ends at 3.
    request =
        Utils::saturateSymmetric(request, *config.maxVerticalSpeedForIdealTrajectoryFromHeight);
    verticalSpeedRequest =
        Utils::saturate(request, *config.minVerticalSpeed, *config.maxVerticalSpeed);
    stepIdealModel();
}

void QuadHeightRefController::computeFromHeightInput()
{
    // Height error times gain plus the speed input as feedforward: gain 1, input 10, model 9.5 and
    // speed 0.3 request 0.8 m/s. Unlike compute, this leaves the height input as it was.
    requestFromHeight(*config.gainIdealModelHeight *
                          (*input.controllerHeightInput - idealModelHeight) +
                      *input.controllerVerticalSpeedInput);
}

void QuadHeightRefController::trackHeightInput()
{
    const float h = *input.controllerHeightInput;
    // Derives the feedforward speed from the motion of the input itself: 0.005 m in one step at
    // 200 Hz gives 1 m/s. A skipped call would pack several steps of motion into one and overstate
    // the rate.
    const float rate = (h - previousHeightInput) * *config.adcFs;
    previousHeightInput = h;
    requestFromHeight(*config.gainIdealModelHeight * (h - idealModelHeight) + rate);
}

} // namespace Nimbral
