/*
 * Corrects the angular acceleration command in place with two independent terms: the reference
 * trajectory's own acceleration is added, and the estimated aerodynamic torque is taken off. Both
 * work on the value already in the output, so that value has to be written earlier in the step,
 * and a second call in the same step would apply a correction twice.
 */
#include "quad_angle_feedforward_controller.h"

namespace Nimbral
{

QuadAngleFeedforwardControllerRecords::Input
QuadAngleFeedforwardControllerRecords::initInput(DataManager &store, const Node &node)
{
    Input in;
    in.controllerAngularAccTrajectoryRef =
        bindInput<Eigen::Vector3f>(store, node, "controllerAngularAccTrajectoryRef");
    in.estimatorAerodynamicTorque =
        bindInput<Eigen::Vector3f>(store, node, "estimatorAerodynamicTorque");
    in.estimator_v_horz_m_s = bindInput<Eigen::Vector3f>(store, node, "estimator_v_horz_m_s");
    return in;
}

QuadAngleFeedforwardControllerRecords::Output
QuadAngleFeedforwardControllerRecords::initOutput(DataManager &store, const Node &node)
{
    return {bindOutput<Eigen::Vector3f>(store, node, "controllerAngularAccelerationRef")};
}

QuadAngleFeedforwardControllerRecords::Config
QuadAngleFeedforwardControllerRecords::initConfig(DataManager &, const Node &)
{
    return {};
}

QuadAngleFeedforwardController::QuadAngleFeedforwardController(DataManager &store, const Node &node)
    : AlgorithmBlock(store, node)
{
}

void QuadAngleFeedforwardController::addTrajectoryFeedforward()
{
    *output.controllerAngularAccelerationRef += *input.controllerAngularAccTrajectoryRef;
}

void QuadAngleFeedforwardController::compensateAerodynamicTorque()
{
    Eigen::Vector3f &command = *output.controllerAngularAccelerationRef;
    // Only x and y are corrected; z keeps the value it had.
    command.x() -= input.estimatorAerodynamicTorque->x();
    command.y() -= input.estimatorAerodynamicTorque->y();
}

} // namespace Nimbral
