// The position, speed, acceleration and jerk references and the yaw input of the demonstration
// state: four axes (x, y, altitude, yaw), each a small phase machine that holds a value, ramps
// to a target, follows a fifth-order polynomial to an end state, or oscillates as a sine. Each
// axis takes its request from its record of demo_input_parameters and clears the flag.
#pragma once

#include "algorithm_block.h"
#include "demo_data.h"

#include <Eigen/Core>

#include <array>

namespace Nimbral
{

enum DemoAxisMode : int32_t {
    DemoAxisHold = 0,
    DemoAxisRamp = 1,
    DemoAxisPolynomial = 2,
    DemoAxisSine = 3,
};

struct DemoTrajectoryRefControllerRecords {
    struct Input {
        const Eigen::Vector3f *estimator_drone_position_m;
        const float *estimator_altitude;
        const demo_data_t *demo_input_parameters;
    };
    struct Output {
        Eigen::Vector3f *controllerPositionRef;
        Eigen::Vector3f *controllerSpeedNEDRef;
        Eigen::Vector3f *controllerAccelerationNEDRef;
        Eigen::Vector3f *controllerJerkNEDRef;
        demo_data_t *demo_input_parameters;
        Eigen::Vector3f *controllerTiltYawAnglesInput;
    };
    struct Config {
        const float *demoSequencerTimeAccuracy;
        const float *adcTs;
    };
    static Input initInput(DataManager &store, const Node &node);
    static Output initOutput(DataManager &store, const Node &node);
    static Config initConfig(DataManager &store, const Node &node);
};

class DemoTrajectoryRefController : public AlgorithmBlock<DemoTrajectoryRefControllerRecords>
{
  public:
    static constexpr int axes = 4;
    using Coefficients = std::array<float, 6>;

    DemoTrajectoryRefController(DataManager &store, const Node &node);

    void compute();
    // A hold request, unless one already waits in the axis's record.
    void requestHold(int axis, float value);
    void acceptRequest(int axis);
    void stepAxis(int axis);
    // Lands a polynomial exactly on its end state inside the time tolerance.
    void finishPhase(int axis);
    // c0..c5 of the quintic from (p0, s0, a0) at 0 to (pT, sT, aT) at T.
    static Coefficients quinticCoefficients(float T, float p0, float s0, float a0, float pT,
                                            float sT, float aT);

    demo_data_t axisRequests{};
    bool initialised = false;
    std::array<Coefficients, axes> quinticCoeffs{};
    std::array<float, axes> rampStart{};
    std::array<float, axes> rampSlope{};
    std::array<float, axes> sineOmega{};
    std::array<float, axes> axisTime{};
    std::array<float, axes> axisValue{};
    std::array<float, axes> axisSpeed{};
    std::array<float, axes> axisAcceleration{};
    std::array<float, axes> axisJerk{};

  private:
    demo_axis_t &record(int axis);
    void hold(int axis);
    // Past the phase's end: lands inside the tolerance, holds after it.
    void endPhase(int axis);

    // Copied once, at construction.
    const float timeAccuracy;
    const float period;
};

} // namespace Nimbral
