// The attitude loop: PID on the rotation between the reference and the estimated attitude,
// with a second-derivative term on the measured angular acceleration, scaled up with the
// descent speed; gives the angular acceleration command on the three body axes.
#pragma once

#include "algorithm_block.h"
#include "parameter_records.h"

#include <Eigen/Core>
#include <Eigen/Geometry>

namespace Nimbral
{

struct QuadQuaternionLoopControllerRecords {
    struct Input {
        const Eigen::Quaternionf *controllerAttitudeQuaternionRef;
        const Eigen::Vector3f *controllerAngularRatesRef;
        const Eigen::Quaternionf *estimator_attitude_quaternion;
        const Eigen::Vector3f *estimator_gyros_filt_unbias_rad_s;
        const Eigen::Vector3f *estimator_v_horz_m_s;
    };
    struct Output {
        Eigen::Vector3f *controllerAngularAccelerationRef;
    };
    struct Config {
        const ControlGainsQuaternion *gainsQuaternion;
        const bool *quatControlResetIntegral;
        const Eigen::Array3f *quatControlMaxIntegral;
        const Eigen::Array3f *rpmMaxAttitudeCommand;
        const Eigen::Array3f *efficiencyLossVz;
        const float *adcTs;
        const float *adcFs;
    };
    static Input initInput(DataManager &store, const Node &node);
    static Output initOutput(DataManager &store, const Node &node);
    static Config initConfig(DataManager &store, const Node &node);
};

class QuadQuaternionLoopController : public AlgorithmBlock<QuadQuaternionLoopControllerRecords>
{
  public:
    QuadQuaternionLoopController(DataManager &store, const Node &node);

    void compute();
    // Integral and previous rates to zero, and a zero command.
    void reset();
    // The per-axis gain factor for the present descent speed, within [0.5, 2].
    Eigen::Vector3f computeEfficiencyLossFactor() const;

  private:
    Eigen::Vector3f kp = Eigen::Vector3f::Zero();
    Eigen::Vector3f ki = Eigen::Vector3f::Zero();
    Eigen::Vector3f kd = Eigen::Vector3f::Zero();
    Eigen::Vector3f kdd = Eigen::Vector3f::Zero();
    Eigen::Vector3f integral = Eigen::Vector3f::Zero();
    Eigen::Vector3f previousRates = Eigen::Vector3f::Zero();
};

} // namespace Nimbral
