// The boat-mode motor mixing: the yaw and collective commands of the boat-mode controller
// become the four final PWM values, compensated for the battery voltage. In boat mode it takes
// the place of both the flight mixing and the brushed-motor PWM.
#pragma once

#include "algorithm_block.h"

#include <Eigen/Core>

namespace Nimbral
{

struct AquiloMixRPMControllerRecords {
    struct Input {
        const Eigen::Vector3f *controllerAngularAccelerationRef;
        const float *controller_motor_cmd_throttle;
        const Eigen::VectorXf *motorsCommandsPWM;
        const float *estimator_battery_voltage_filt_V;
    };
    struct Output {
        Eigen::VectorXf *motorsCommandsPWM;
    };
    struct Config {
        const float *throttleReductionForTopMotors;
        const float *motorsPwmMax0;
        const float *maxControlVoltage;
    };
    static Input initInput(DataManager &store, const Node &node);
    static Output initOutput(DataManager &store, const Node &node);
    static Config initConfig(DataManager &store, const Node &node);
};

class AquiloMixRPMController : public AlgorithmBlock<AquiloMixRPMControllerRecords>
{
  public:
    AquiloMixRPMController(DataManager &store, const Node &node);

    // Flat position and tilt write the four entries in place (the engine creates four).
    void computeFlatPosition();
    void computeTilt();
    // Ramps from the previous values by at most 10 PWM per step.
    void computeSailing();

  private:
    float compensated(float command) const;
    float clamp(float value) const;
};

} // namespace Nimbral
