/*
 * Generates the position, speed, acceleration and jerk references of a demonstration, plus a yaw
 * angle, from one request record per axis. On each call compute() copies the records, starts the
 * phases newly requested, evaluates every axis at its own time and writes the records back. A
 * phase is a hold, a ramp, a fifth-degree polynomial or a sine. Ramps and polynomials turn into a
 * hold at their target when their time is over; a sine runs until the next request. Altitude
 * counts upwards in the records and is negated for the references.
 */
#include "demo_trajectory_ref_controller.h"

#include "math_utils.h"

#include <cmath>
#include <numbers>

namespace Nimbral
{

namespace
{

constexpr double demoTwoPi = 6.283185307179586;
// Axes 0, 1 and 2 are x, y and altitude, in the order of the table in record().
constexpr int yawAxis = 3;

} // namespace

DemoTrajectoryRefControllerRecords::Input
DemoTrajectoryRefControllerRecords::initInput(DataManager &store, const Node &node)
{
    Input in;
    in.estimator_drone_position_m =
        bindInput<Eigen::Vector3f>(store, node, "estimator_drone_position_m");
    in.estimator_altitude = bindInput<float>(store, node, "estimator_altitude");
    in.demo_input_parameters = bindInput<demo_data_t>(store, node, "demo_input_parameters");
    return in;
}

DemoTrajectoryRefControllerRecords::Output
DemoTrajectoryRefControllerRecords::initOutput(DataManager &store, const Node &node)
{
    Output out;
    out.controllerPositionRef = bindOutput<Eigen::Vector3f>(store, node, "controllerPositionRef");
    out.controllerSpeedNEDRef = bindOutput<Eigen::Vector3f>(store, node, "controllerSpeedNEDRef");
    out.controllerAccelerationNEDRef =
        bindOutput<Eigen::Vector3f>(store, node, "controllerAccelerationNEDRef");
    out.controllerJerkNEDRef = bindOutput<Eigen::Vector3f>(store, node, "controllerJerkNEDRef");
    out.demo_input_parameters = bindOutput<demo_data_t>(store, node, "demo_input_parameters");
    out.controllerTiltYawAnglesInput =
        bindOutput<Eigen::Vector3f>(store, node, "controllerTiltYawAnglesInput");
    return out;
}

DemoTrajectoryRefControllerRecords::Config
DemoTrajectoryRefControllerRecords::initConfig(DataManager &store, const Node &node)
{
    Config cfg;
    cfg.demoSequencerTimeAccuracy = bindConfig<float>(store, node, "demoSequencerTimeAccuracy");
    cfg.adcTs = bindConfig<float>(store, node, "adcTs");
    return cfg;
}

DemoTrajectoryRefController::DemoTrajectoryRefController(DataManager &store, const Node &node)
    : AlgorithmBlock(store, node), timeAccuracy(*config.demoSequencerTimeAccuracy),
      period(*config.adcTs)
{
}

// Returns a reference into the working copy, so a changed mode or cleared request reaches the next
// call because compute() writes the copy back. The index must lie within the table.
demo_axis_t &DemoTrajectoryRefController::record(int axis)
{
    static constexpr demo_axis_t demo_data_t::*fields[axes] = {
        &demo_data_t::x, &demo_data_t::y, &demo_data_t::altitude, &demo_data_t::yaw};
    return axisRequests.*fields[axis];
}

void DemoTrajectoryRefController::compute()
{
    axisRequests = *input.demo_input_parameters;
    if (!initialised) {
        // The drone holds where it was when the demonstration first ran.
        requestHold(0, input.estimator_drone_position_m->x());
        requestHold(1, input.estimator_drone_position_m->y());
        requestHold(2, *input.estimator_altitude);
        // Yaw starts from a reference of 0, not from a measured heading.
        requestHold(yawAxis, 0.0f);
        initialised = true;
    }
    // Accepting sets the axis time to 0, and the step that follows in the same call evaluates the
    // new phase at its very start.
    for (int axis = 0; axis < axes; ++axis)
        acceptRequest(axis);
    for (int axis = 0; axis < axes; ++axis)
        stepAxis(axis);

    *output.controllerPositionRef = {axisValue[0], axisValue[1], -axisValue[2]};
    *output.controllerSpeedNEDRef = {axisSpeed[0], axisSpeed[1], -axisSpeed[2]};
    *output.controllerAccelerationNEDRef = {axisAcceleration[0], axisAcceleration[1],
                                            -axisAcceleration[2]};
    *output.controllerJerkNEDRef = {axisJerk[0], axisJerk[1], -axisJerk[2]};

    // The yaw input turns to the reference the shorter way and stays continuous.
    constexpr float pi = std::numbers::pi_v<float>;
    // Later ramps and polynomials start from this wrapped value: 3.5 rad is kept as about -2.78.
    axisValue[yawAxis] = Utils::wrapValue(axisValue[yawAxis], pi);
    float &yaw = output.controllerTiltYawAnglesInput->z();
    // With yaw at 3.1 and the reference at -3.1, the difference of -6.2 wraps to about 0.08, so
    // yaw moves on to 3.18 instead of swinging back through zero.
    yaw = yaw + Utils::wrapValue(axisValue[yawAxis] - yaw, pi);

    *output.demo_input_parameters = axisRequests;
}

// A request already waiting wins, so a command present at the first call is not replaced by the
// initial hold.
void DemoTrajectoryRefController::requestHold(int axis, float value)
{
    demo_axis_t &r = record(axis);
    if (r.request != 0)
        return;
    r = {1, DemoAxisHold, value, 0.0f, 0.0f, 0.0f};
}

// Starts the clock of a requested phase and works out once the constants that stepAxis() uses on
// every call.
void DemoTrajectoryRefController::acceptRequest(int axis)
{
    demo_axis_t &r = record(axis);
    if (r.request == 0)
        return;
    axisTime[axis] = 0.0f;
    // Without a positive duration the phase becomes a hold, which also protects the divisions by
    // the duration below.
    if (r.duration <= 0.0f) {
        r.duration = 0.0f;
        r.mode = DemoAxisHold;
    } else if (r.mode == DemoAxisRamp) {
        // The ramp begins at the present reference, so the position does not jump: from 2 to 5 in
        // 3 s the slope is 1.
        rampSlope[axis] = (r.target - axisValue[axis]) / r.duration;
        rampStart[axis] = axisValue[axis];
    } else if (r.mode == DemoAxisPolynomial) {
        // The polynomial also takes over the present speed and acceleration, so it joins smoothly
        // onto a phase cut short.
        quinticCoeffs[axis] = quinticCoefficients(r.duration, axisValue[axis], axisSpeed[axis],
                                                  axisAcceleration[axis], r.target,
                                                  r.velocityOrAmplitude, r.accelerationOrPhase);
    } else if (r.mode == DemoAxisSine) {
        // For a sine the duration is the time of one oscillation: 4 s gives about 1.57 rad/s.
        sineOmega[axis] = static_cast<float>(demoTwoPi / static_cast<double>(r.duration));
    }
    // Left set, the request would restart the phase on every call and its clock would never
    // advance.
    r.request = 0;
}

// Goes to the target at once, with no transition, and sets the three derivatives to 0.
void DemoTrajectoryRefController::hold(int axis)
{
    axisValue[axis] = record(axis).target;
    axisSpeed[axis] = 0.0f;
    axisAcceleration[axis] = 0.0f;
    axisJerk[axis] = 0.0f;
}

// Reached once the time has passed the duration. With a duration of 2 s and an accuracy of 0.01 s,
// a step at 2.005 s still goes to finishPhase(), while one at 2.015 s changes the mode to a hold.
void DemoTrajectoryRefController::endPhase(int axis)
{
    demo_axis_t &r = record(axis);
    if (axisTime[axis] <= r.duration + timeAccuracy) {
        finishPhase(axis);
    } else {
        r.mode = DemoAxisHold;
        hold(axis);
    }
}

// Evaluates the phase at the time before this step, then advances the clock.
void DemoTrajectoryRefController::stepAxis(int axis)
{
    demo_axis_t &r = record(axis);
    const float t = axisTime[axis];
    switch (r.mode) {
    case DemoAxisHold:
        hold(axis);
        break;
    case DemoAxisRamp:
        if (t <= r.duration) {
            axisValue[axis] = rampStart[axis] + rampSlope[axis] * t;
            axisSpeed[axis] = rampSlope[axis];
            axisAcceleration[axis] = 0.0f;
            axisJerk[axis] = 0.0f;
        } else {
            endPhase(axis);
        }
        break;
    case DemoAxisPolynomial:
        if (t <= r.duration) {
            // Speed, acceleration and jerk are the exact derivatives of the value, so a change to
            // one formula must be carried into the others.
            const Coefficients &c = quinticCoeffs[axis];
            const float t2 = t * t, t3 = t2 * t, t4 = t3 * t, t5 = t4 * t;
            axisValue[axis] = c[0] + c[1] * t + c[2] * t2 + c[3] * t3 + c[4] * t4 + c[5] * t5;
            axisSpeed[axis] =
                c[1] + 2.0f * c[2] * t + 3.0f * c[3] * t2 + 4.0f * c[4] * t3 + 5.0f * c[5] * t4;
            axisAcceleration[axis] =
                2.0f * c[2] + 6.0f * c[3] * t + 12.0f * c[4] * t2 + 20.0f * c[5] * t3;
            axisJerk[axis] = 6.0f * c[3] + 24.0f * c[4] * t + 60.0f * c[5] * t2;
        } else {
            endPhase(axis);
        }
        break;
    // The swing is centred on the target and starts at target + a * sin(phase), wherever the axis
    // was before.
    case DemoAxisSine: {
        const float w = sineOmega[axis];
        const float theta = w * t + r.accelerationOrPhase;
        const float a = r.velocityOrAmplitude;
        const float s = std::sin(theta), c = std::cos(theta);
        axisValue[axis] = r.target + a * s;
        axisSpeed[axis] = a * w * c;
        axisAcceleration[axis] = -a * w * w * s;
        axisJerk[axis] = -a * w * w * w * c;
        break;
    }
    default:
        // An unknown mode freezes the axis until the next request.
        break;
    }
    axisTime[axis] += period;
}

// Puts a polynomial exactly on its requested end state, including an end speed and acceleration
// that may not be 0. A ramp is left alone: it keeps its last value and slope until endPhase()
// makes it a hold.
void DemoTrajectoryRefController::finishPhase(int axis)
{
    const demo_axis_t &r = record(axis);
    if (std::fabs(axisTime[axis] - r.duration) > timeAccuracy || r.mode != DemoAxisPolynomial)
        return;
    axisValue[axis] = r.target;
    axisSpeed[axis] = r.velocityOrAmplitude;
    axisAcceleration[axis] = r.accelerationOrPhase;
    axisJerk[axis] = 0.0f;
}

// Finds c0 to c5 so that value, speed and acceleration match the given states at time 0 and at T.
// The start state fixes the first three; the end state gives three equations for the others. T
// must be above 0, which acceptRequest() ensures.
DemoTrajectoryRefController::Coefficients
DemoTrajectoryRefController::quinticCoefficients(float T, float p0, float s0, float a0, float pT,
                                                 float sT, float aT)
{
    const float d = pT - p0;
    const float T2 = T * T, T3 = T2 * T, T4 = T3 * T, T5 = T4 * T;
    // From rest to rest there is a closed form without the matrix. With d = 8 and T = 2, k is 7.5
    // and the last three coefficients are 10, -7.5 and 1.5; at t = 2 they give 80 - 120 + 48 = 8.
    if (s0 == 0.0f && sT == 0.0f && a0 == 0.0f && aT == 0.0f) {
        const float k = 30.0f * d / T5;
        return {p0, 0.0f, 0.0f, k * T2 / 3.0f, -k * T / 2.0f, k / 5.0f};
    }
    const float c2 = a0 / 2.0f;
    // M c = r, with M the end-state rows of t^3, t^4 and t^5.
    const float m[3][3] = {
        {T3, T4, T5}, {3.0f * T2, 4.0f * T3, 5.0f * T4}, {6.0f * T, 12.0f * T2, 20.0f * T3}};
    // What remains of the end value, speed and acceleration once the terms fixed by the start
    // state are taken off.
    const float rhs[3] = {d - s0 * T - c2 * T2, sT - s0 - 2.0f * c2 * T, aT - 2.0f * c2};
    float cof[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            // Taking the indices in a circle builds the alternating sign into each cofactor, so no
            // separate factor of -1 is needed.
            const int i1 = (i + 1) % 3, i2 = (i + 2) % 3, j1 = (j + 1) % 3, j2 = (j + 2) % 3;
            cof[i][j] = m[i1][j1] * m[i2][j2] - m[i1][j2] * m[i2][j1];
        }
    // Expanded along the first row. It works out to 2 * T^9, which is why a duration of 0 must not
    // get this far.
    const float det = m[0][0] * cof[0][0] + m[0][1] * cof[0][1] + m[0][2] * cof[0][2];
    float c[3];
    // The inverse is the transposed cofactors over the determinant.
    for (int i = 0; i < 3; ++i)
        c[i] = (cof[0][i] * rhs[0] + cof[1][i] * rhs[1] + cof[2][i] * rhs[2]) / det;
    return {p0, s0, c2, c[0], c[1], c[2]};
}

} // namespace Nimbral
