// The heading fusion's bindings: the block registers its data and nothing runs a step of it.
#pragma once

#include "algorithm_block.h"
#include "vision_records.h"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <cstdint>

namespace Nimbral
{

// Declares the data a heading fusion would read, write and be tuned by, and a block that only
// passes the store and its node to the base class. The block adds no state and no step of its own,
// so it changes none of its outputs after construction. Three quantities stand in both Input and
// Output: the Euler angles, the attitude quaternion and the forced-heading flag.
struct HeadingEstimatorRecords {
    struct Input {
        const Eigen::Vector3f *estimator_fused_euler_angles_rad;
        const Eigen::Quaternionf *estimator_attitude_quaternion;
        const Eigen::Vector3f *estimator_gyros_filt_unbias_rad_s;
        const uint32_t *controller_current_state;
        const float *estimatorMagnetoUnbias_rad;
        const int32_t *stateMagnetoCalibration;
        const VisionCarpetDetection *dataForCarpetDetection;
        const bool *vision_magic_carpet_is_ok;
        const bool *newDataFromMagicCarpet;
        const bool *magneticDeclinationLocked;
        const float *forcedHeading;
        const bool *headingIsForced;
    };
    struct Output {
        Eigen::Vector3f *estimator_fused_euler_angles_rad;
        float *estimator_psi_discontinuity;
        Eigen::Quaternionf *estimator_attitude_quaternion;
        float *estimator_psi_fused_rad;
        bool *estimator_heading_locked;
        // Has a const twin of the same name in Input. If both are bound to one store entry, a
        // value written here is seen at once through the input.
        bool *headingIsForced;
    };
    struct Config {
        const float *headingFusionGainMagneto;
        const float *headingFusionGainCarpet;
        const float *magicCarpetMinCovPsi;
        const float *magicCarpetHeadingProcessNoise;
        const float *magicCarpetDelay;
        const int32_t *magicCarpetMinPatternsForHeading;
        const int32_t *maxMCPattern;
        const float *adcTs;
    };
    static Input initInput(DataManager &store, const Node &node);
    static Output initOutput(DataManager &store, const Node &node);
    static Config initConfig(DataManager &store, const Node &node);
};

class HeadingEstimator : public AlgorithmBlock<HeadingEstimatorRecords>
{
  public:
    // The base class does all the work here; with no member added, there is nothing to seed or
    // reset.
    HeadingEstimator(DataManager &store, const Node &node) : AlgorithmBlock(store, node) {}
};

} // namespace Nimbral
