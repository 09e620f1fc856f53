/*
 * Connects the heading estimator to the shared data store by looking up, by name, the signals it
 * reads, the signals it writes and its tuning values. No estimation takes place here. The Euler
 * angles, the attitude quaternion and headingIsForced are bound under the same names on the input
 * and the output side, so a change to one of those names has to be made in both functions.
 */
#include "heading_estimator.h"

namespace Nimbral
{

HeadingEstimatorRecords::Input HeadingEstimatorRecords::initInput(DataManager &store,
                                                                  const Node &node)
{
    Input in;
    in.estimator_fused_euler_angles_rad =
        bindInput<Eigen::Vector3f>(store, node, "estimator_fused_euler_angles_rad");
    in.estimator_attitude_quaternion =
        bindInput<Eigen::Quaternionf>(store, node, "estimator_attitude_quaternion");
    in.estimator_gyros_filt_unbias_rad_s =
        bindInput<Eigen::Vector3f>(store, node, "estimator_gyros_filt_unbias_rad_s");
    // The state number is unsigned while stateMagnetoCalibration below is signed, so the two
    // should not share one type.
    in.controller_current_state = bindInput<uint32_t>(store, node, "controller_current_state");
    in.estimatorMagnetoUnbias_rad = bindInput<float>(store, node, "estimatorMagnetoUnbias_rad");
    in.stateMagnetoCalibration = bindInput<int32_t>(store, node, "stateMagnetoCalibration");
    in.dataForCarpetDetection =
        bindInput<VisionCarpetDetection>(store, node, "dataForCarpetDetection");
    // The height and velocity estimators bind this flag under the same name and reject carpet data
    // or read it on their own terms.
    in.vision_magic_carpet_is_ok = bindInput<bool>(store, node, "vision_magic_carpet_is_ok");
    in.newDataFromMagicCarpet = bindInput<bool>(store, node, "newDataFromMagicCarpet");
    in.magneticDeclinationLocked = bindInput<bool>(store, node, "magneticDeclinationLocked");
    in.forcedHeading = bindInput<float>(store, node, "forcedHeading");
    in.headingIsForced = bindInput<bool>(store, node, "headingIsForced");
    return in;
}

HeadingEstimatorRecords::Output HeadingEstimatorRecords::initOutput(DataManager &store,
                                                                    const Node &node)
{
    Output out;
    out.estimator_fused_euler_angles_rad =
        bindOutput<Eigen::Vector3f>(store, node, "estimator_fused_euler_angles_rad");
    out.estimator_psi_discontinuity = bindOutput<float>(store, node, "estimator_psi_discontinuity");
    out.estimator_attitude_quaternion =
        bindOutput<Eigen::Quaternionf>(store, node, "estimator_attitude_quaternion");
    // The fused psi and the locked flag have no input of the same name, unlike headingIsForced
    // below.
    out.estimator_psi_fused_rad = bindOutput<float>(store, node, "estimator_psi_fused_rad");
    out.estimator_heading_locked = bindOutput<bool>(store, node, "estimator_heading_locked");
    out.headingIsForced = bindOutput<bool>(store, node, "headingIsForced");
    return out;
}

// Keys are plain strings, so a misspelt or renamed key still compiles.
HeadingEstimatorRecords::Config HeadingEstimatorRecords::initConfig(DataManager &store,
                                                                    const Node &node)
{
    Config cfg;
    cfg.headingFusionGainMagneto = bindConfig<float>(store, node, "headingFusionGainMagneto");
    cfg.headingFusionGainCarpet = bindConfig<float>(store, node, "headingFusionGainCarpet");
    cfg.magicCarpetMinCovPsi = bindConfig<float>(store, node, "magicCarpetMinCovPsi");
    cfg.magicCarpetHeadingProcessNoise =
        bindConfig<float>(store, node, "magicCarpetHeadingProcessNoise");
    cfg.magicCarpetDelay = bindConfig<float>(store, node, "magicCarpetDelay");
    cfg.magicCarpetMinPatternsForHeading =
        bindConfig<int32_t>(store, node, "magicCarpetMinPatternsForHeading");
    cfg.maxMCPattern = bindConfig<int32_t>(store, node, "maxMCPattern");
    // The motor, height and velocity estimators bind the same name and use it as their integration
    // step.
    cfg.adcTs = bindConfig<float>(store, node, "adcTs");
    return cfg;
}

} // namespace Nimbral
