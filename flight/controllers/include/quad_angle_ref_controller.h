// The attitude reference: a rate-limited tilt target tracked by a third-order tilt model driven
// through a motor model, and a six-state yaw model, giving the reference attitude, rates and
// angular accelerations that the attitude loop follows.
#pragma once

#include "algorithm_block.h"
#include "parameter_records.h"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <cstdint>

namespace Nimbral
{

// Shapes the attitude inputs into references that the attitude loop can follow. compute() moves
// the private model states on and publishes the result: QuadQuaternionLoopController takes the
// attitude and rates, QuadAngleFeedforwardController the angular acceleration. The states carry
// over between calls, so without a reset the models go on from where they were last left.
struct QuadAngleRefControllerRecords {
    struct Input {
        const Eigen::Vector3f *estimator_fused_euler_angles_rad;
        const Eigen::Vector3f *controllerTiltYawAnglesInput;
        const Eigen::Vector3f *controllerAngularRatesInput;
        const Eigen::Vector3f *controllerAngularAccelerationInput;
        const float *estimator_psi_discontinuity;
        const uint32_t *controller_current_state;
    };
    struct Output {
        // QuadAngleInputController has an output of the same name, so the block that writes last
        // decides what readers see.
        Eigen::Vector3f *controllerEulerAnglesInput;
        Eigen::Vector3f *controllerEulerAnglesRef;
        Eigen::Vector3f *controllerTiltYawAnglesRef;
        Eigen::Vector3f *controllerAngularRatesRef;
        float *controllerAngularRateRefZNED;
        Eigen::Quaternionf *controllerAttitudeQuaternionRef;
        Eigen::Vector3f *controllerAngularAccTrajectoryRef;
    };
    struct Config {
        const float *Cr;
        const float *maxAngularRateRef;
        const float *motorOmega0;
        const float *motorSigma;
        const Vector6f *gainQuatIdealModelYaw;
        // The sizes fit a state update of yawModel: 6x6 times 6x1 gives 6x1, and a 6x1 input
        // vector takes one scalar command. A change in the number of yaw states has to be made in
        // the matrix, both vectors and yawModel together.
        const Matrix6f *idealModel_A_psi;
        const Vector6f *idealModel_B_psi;
        const Eigen::Vector3f *gainQuatIdealModelTiltAngle;
        const Eigen::Vector3f *gainQuatIdealModelTiltRate;
        const Eigen::Vector3f *gainQuatIdealModelTiltAcc;
        const Eigen::Vector3f *gainQuatIdealModelTiltJerk;
        const Eigen::Vector3f *maxAngularJerkRefTilt;
        const float *maxPsiRef;
        const float *maxRRef;
        const Eigen::Array3f *maxAttitudeIdealCommand;
        const float *rpmMaxYawCommand;
        const float *maxYawDiff;
        const float *adcTs;
    };
    static Config initConfig(DataManager &store, const Node &node);
};

class QuadAngleRefController : public AlgorithmBlock<QuadAngleRefControllerRecords>
{
  public:
    // The caller passes the binders because the input and output records depend on the vehicle,
    // while initConfig is common and stays in the records type. droneAngleRef::initFunctions()
    // gives the quadcopter's table.
    QuadAngleRefController(DataManager &store, const Node &node, const InitFunctions &table);

    void compute();
    // Restarts every model from the present inputs.
    void reset();
    void resetTiltState();
    void resetYawRef();

  private:
    Eigen::Vector2f tiltTarget = Eigen::Vector2f::Zero();
    // Identity and not zero, since only a unit quaternion is a rotation. Eigen leaves a
    // default-constructed quaternion uninitialised, so the initialiser is needed here and on the
    // reference below.
    Eigen::Quaternionf tiltModel = Eigen::Quaternionf::Identity();
    Eigen::Quaternionf reference = Eigen::Quaternionf::Identity();
    Eigen::Vector3f modelRate = Eigen::Vector3f::Zero();
    Eigen::Vector3f modelAcceleration = Eigen::Vector3f::Zero();
    Eigen::Vector3f modelJerk = Eigen::Vector3f::Zero();
    Eigen::Vector3f modelCommand = Eigen::Vector3f::Zero();
    Vector6f yawModel = Vector6f::Zero();
};

// The quadcopter's binders of the attitude reference.
struct droneAngleRef {
    static QuadAngleRefControllerRecords::Input initInput(DataManager &store, const Node &node);
    static QuadAngleRefControllerRecords::Output initOutput(DataManager &store, const Node &node);
    static QuadAngleRefController::InitFunctions initFunctions();
};

} // namespace Nimbral
