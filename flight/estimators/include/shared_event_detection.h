// Two detectors that the state machines share: free fall on the acceleration norm, and
// immobility on the spread of the filtered angular rates.
#pragma once

#include "algorithm_block.h"

#include <Eigen/Core>

#include <cstdint>

namespace Nimbral
{

// Turns the acceleration norm and the filtered rates into two flags, free fall and immobility.
// Each detector has its own counter, state and reset, so one can be restarted without disturbing
// the other. Both decide over several steps, so their detect methods must be called regularly.
struct SharedEventDetectionRecords {
    struct Input {
        const float *estimator_raw_accs_norm_m_s2;
        const Eigen::Vector3f *estimator_gyros_filt_rad_s;
    };
    struct Output {
        bool *estimator_freefall_detected;
        bool *estimator_immobile_detected;
    };
    struct Config {
        const float *freefall_entry_acc_threshold;
        const float *freefall_exit_acc_threshold;
        const float *freefall_exit_acc_threshold_shock;
        // A float limit for an integer count: a limit of 2.5 is first passed at 3.
        const float *freefall_entry_acc_count_threshold;
        const float *freefall_exit_acc_count_threshold;
        const float *gyro_stable_threshold;
        const float *consecutive_stable_detection_threshold;
    };
    static Input initInput(DataManager &store, const Node &node);
    static Output initOutput(DataManager &store, const Node &node);
    static Config initConfig(DataManager &store, const Node &node);
};

class SharedEventDetection : public AlgorithmBlock<SharedEventDetectionRecords>
{
  public:
    SharedEventDetection(DataManager &store, const Node &node);

    void resetFreeFallDetection();
    void detectFreeFall();
    void resetImmobilityDetection();
    void detectImmobility();

  private:
    void leaveFreeFall();

    // The spread on an axis is maximum minus minimum: rates between -0.01 and 0.02 rad/s give
    // 0.03.
    Eigen::Vector3f windowMax = Eigen::Vector3f::Zero();
    Eigen::Vector3f windowMin = Eigen::Vector3f::Zero();
    Eigen::Vector3f committedMax = Eigen::Vector3f::Zero();
    Eigen::Vector3f committedMin = Eigen::Vector3f::Zero();
    int32_t stableCount = 0;

    int32_t freeFallCount = 0;
    bool inFreeFall = false;
    float freeFallMinimum = 0.0f;
};

} // namespace Nimbral
