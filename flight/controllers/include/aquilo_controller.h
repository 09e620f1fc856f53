// The boat-mode controller: a yaw command (z of the angular acceleration command) and a
// collective command for the three boat-mode states: flat position, tilt into the sailing
// position, and sailing with a yaw-rate loop and a throttle law after a start-up boost.
#pragma once

#include "algorithm_block.h"

#include <Eigen/Core>

namespace Nimbral
{

struct AquiloControllerRecords {
    struct Input {
        const float *usr_cmd_yaw;
        const Eigen::Vector3f *estimator_fused_euler_angles_rad;
        const Eigen::Vector3f *estimator_gyros_filt_unbias_rad_s;
        const Eigen::Vector3f *estimator_gyros_filt_unbias_horz_frame_rad_s;
    };
    struct Output {
        Eigen::Vector3f *controllerAngularAccelerationRef;
        float *controller_motor_cmd_throttle;
    };
    struct Config {
        const Eigen::Vector3f *headingGains;
        const float *maxYawCmdFlatHeading;
        const float *tiltAmplitudeCmd;
        const float *gainSlowDownTilt;
        const float *minThrottleForSailing;
        const float *usrConfigRotationSpeed;
        const float *integralYawSpeedSaturation;
        const float *yawRange;
        const float *throttleBoostForTakeoff;
        const float *throttleRefRange;
        const float *throttleRefForSmallPool;
        const float *throttleTrimRange;
        const float *usrThrottleTrim;
        const float *boostDelayForTakeoff;
        const Eigen::VectorXf *aquiloUsrYawFilterB;
        const Eigen::VectorXf *aquiloUsrYawFilterA;
        const float *maxAngleFlatControl;
        const float *maxHeadingSpeed;
        const float *minHeadingSpeed;
        const float *motorsPwmMax0;
    };
    static Input initInput(DataManager &store, const Node &node);
    static Output initOutput(DataManager &store, const Node &node);
    static Config initConfig(DataManager &store, const Node &node);
};

class AquiloController : public AlgorithmBlock<AquiloControllerRecords>
{
  public:
    AquiloController(DataManager &store, const Node &node);

    void computeFlatPosition();
    void computeTilt();
    // Before computeSailingThrottle in each sailing step.
    void computeSailingYaw();
    void computeSailingThrottle();
    // Also arms the start-up boost of the next sailing phase.
    void reset();

    float yawRateIntegral = 0.0f;
    DigitalFilter userYawFilter;
    float boostTimer = 0.0f;
    float previousUserYawCommand = 0.0f;
};

} // namespace Nimbral
