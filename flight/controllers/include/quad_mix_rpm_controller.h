// The motor mixing: the angular acceleration command and the collective commands become four
// motor speeds through a rotor model linearised around hover, with a saturation pass that gives
// up or scales contributions in priority order until every motor fits.
#pragma once

#include "algorithm_block.h"
#include "parameter_records.h"

#include <Eigen/Core>

namespace Nimbral
{

struct QuadMixRPMControllerRecords {
    struct Input {
        const Eigen::Vector3f *controllerAngularAccelerationRef;
        const float *controller_motor_cmd_ff_compensated;
        const float *controller_motor_cmd_ff;
        const float *controller_motor_cmd_height_compensated;
        const float *estimatorVerticalModelGamma;
        const Eigen::VectorXf *saturationMaxCommandRPM;
    };
    struct Output {
        Eigen::MatrixXf *w2u;
        Eigen::MatrixXf *dw2u;
        Eigen::VectorXf *motorsCommandsRPM;
        bool *commandsAreSaturated;
        Eigen::VectorXf *wff;
    };
    struct Config {
        const MotorsParameters *motorsParameters;
        const float *adcTs;
    };
    static Input initInput(DataManager &store, const Node &node);
    static Output initOutput(DataManager &store, const Node &node);
    static Config initConfig(DataManager &store, const Node &node);
};

class QuadMixRPMController : public AlgorithmBlock<QuadMixRPMControllerRecords>
{
  public:
    QuadMixRPMController(DataManager &store, const Node &node);

    // The matrices and hover speeds of the present motor parameters.
    void init();
    // The rows (vertical force, angular accelerations x, y, z) per unit of each motor's a and b.
    void buildDemixMatrices(Eigen::Matrix4f &result,
                            const Eigen::Ref<const Eigen::VectorXf> &thrust,
                            const Eigen::Ref<const Eigen::VectorXf> &torque);
    // The minimum speeds as the command.
    void reset();
    void compute();

  private:
    using Contributions = Eigen::Matrix<float, 4, 6>;
    // Gives up or scales contributions until every motor fits; true when it had to.
    bool saturate(const Eigen::Vector4f &maximum);

    bool rotorInertia = false;
    Contributions contributions = Contributions::Zero();
    Eigen::Matrix4f mixing = Eigen::Matrix4f::Zero();
    Eigen::Matrix4f linearised = Eigen::Matrix4f::Zero();
    Eigen::Matrix4f inertia = Eigen::Matrix4f::Zero();
    Eigen::Matrix4f mixingInverse = Eigen::Matrix4f::Zero();
    Eigen::Matrix4f demix = Eigen::Matrix4f::Zero();
    Contributions directions = Contributions::Zero();
    Eigen::Vector4f lastCommand = Eigen::Vector4f::Zero();
};

} // namespace Nimbral
