#include "aerodynamic_torque_estimator.h"

namespace Nimbral
{

AerodynamicTorqueEstimatorRecords::Input
AerodynamicTorqueEstimatorRecords::initInput(DataManager &store, const Node &node)
{
    Input in;
    in.estimator_fused_euler_angles_rad =
        bindInput<Eigen::Vector3f>(store, node, "estimator_fused_euler_angles_rad");
    in.estimator_gyros_filt_unbias_rad_s =
        bindInput<Eigen::Vector3f>(store, node, "estimator_gyros_filt_unbias_rad_s");
    in.airSpeedBody = bindInput<Eigen::Vector3f>(store, node, "airSpeedBody");
    in.estimatedMotorsSpeedsRPM = bindInput<Eigen::VectorXf>(store, node, "estimatedMotorsSpeedsRPM");
    in.controller_is_flying = bindInput<bool>(store, node, "controller_is_flying");
    in.w2u = bindInput<Eigen::MatrixXf>(store, node, "w2u");
    in.dw2u = bindInput<Eigen::MatrixXf>(store, node, "dw2u");
    in.wff = bindInput<Eigen::VectorXf>(store, node, "wff");
    return in;
}

AerodynamicTorqueEstimatorRecords::Output
AerodynamicTorqueEstimatorRecords::initOutput(DataManager &store, const Node &node)
{
    Output out;
    out.estimatorAerodynamicTorque =
        bindOutput<Eigen::Vector3f>(store, node, "estimatorAerodynamicTorque");
    out.estimatorAerodynamicTorqueRaw =
        bindOutput<Eigen::Vector3f>(store, node, "estimatorAerodynamicTorqueRaw");
    out.estimatorAerodynamicAnomaly =
        bindOutput<Eigen::Matrix<bool, 3, 1>>(store, node, "estimatorAerodynamicAnomaly");
    return out;
}

AerodynamicTorqueEstimatorRecords::Config
AerodynamicTorqueEstimatorRecords::initConfig(DataManager &store, const Node &node)
{
    Config cfg;
    cfg.aerodynamicTorqueInitCov = bindConfig<float>(store, node, "aerodynamicTorqueInitCov");
    cfg.aerodynamicTorqueProcessNoise = bindConfig<float>(store, node, "aerodynamicTorqueProcessNoise");
    cfg.aerodynamicTorqueMeasureNoise = bindConfig<float>(store, node, "aerodynamicTorqueMeasureNoise");
    cfg.aerodynamicTorqueMotorHistorySize =
        bindConfig<uint16_t>(store, node, "aerodynamicTorqueMotorHistorySize");
    cfg.aerodynamicTorqueInitialModel =
        bindConfig<Eigen::VectorXf>(store, node, "aerodynamicTorqueInitialModel");
    cfg.aerodynamicTorqueDerivatingFilterB =
        bindConfig<Eigen::VectorXf>(store, node, "aerodynamicTorqueDerivatingFilterB");
    cfg.aerodynamicTorqueDerivatingFilterA =
        bindConfig<Eigen::VectorXf>(store, node, "aerodynamicTorqueDerivatingFilterA");
    cfg.aerodynamicTorqueVariationThreshold =
        bindConfig<float>(store, node, "aerodynamicTorqueVariationThreshold");
    cfg.aerodynamicAnomalyRejectionDuration =
        bindConfig<int32_t>(store, node, "aerodynamicAnomalyRejectionDuration");
    cfg.angleRefMaxSet = bindConfig<ParamSet<Eigen::Vector2f>>(store, node, "angleRefMaxSet");
    return cfg;
}

} // namespace Nimbral
