// The vertical references of the height loop. Every request becomes a vertical speed request
// that drives an ideal model of the drone's vertical motion (a second-order motor response
// feeding a double integrator); the model's height, speed and commanded acceleration are the
// published references, so they stay smooth and reachable.
#pragma once

#include "algorithm_block.h"

#include <Eigen/Core>

#include <cstdint>

namespace Nimbral
{

struct QuadHeightRefControllerRecords {
    struct Input {
        const float *estimator_altitude_sol_m;
        const float *controllerHeightInput;
        const float *controllerVerticalSpeedInput;
        const float *usr_cmd_vertical_speed;
        const Eigen::Vector3f *controllerPositionRef;
        const Eigen::Vector3f *controllerSpeedNEDRef;
        const float *estimator_altitude_us_raw;
        const Eigen::Vector3f *estimator_v_horz_m_s;
        const bool *ultrasoundNewMeasure;
        const bool *USisDefective;
    };
    struct Output {
        float *controllerHeightInput;
        float *controllerHeightRef;
        float *controllerVerticalSpeedInput;
        float *controllerVerticalSpeedRef;
        float *controller_height_trajectory_ff;
    };
    struct Config {
        const float *landingSpeed;
        const float *usrConfigMaxAltitude;
        const float *minAltitude;
        const float *adcTs;
        const float *adcFs;
        const float *motorOmega0;
        const float *motorSigma;
        const float *gainIdealModelHeight;
        const float *gainIdealModelSpeedZ;
        const float *gainIdealModelMotorSpeed;
        const float *gainIdealModelMotorAcc;
        const float *maxVerticalAcceleration;
        const float *minVerticalSpeedUser;
        const float *minVerticalSpeed;
        const float *maxVerticalSpeed;
        const float *maxVerticalSpeedForIdealTrajectoryFromHeight;
        const float *maxHeightIdealCommand;
        const float *thresholdUsHeightForGroundAvoidance_m;
        const float *thresholdHorizSpeedForGroundAvoidance_m_s;
        const int32_t *nbUsSampleForGroundAvoidance;
        const float *gainSpeedHorizToVzRef;
    };
    static Input initInput(DataManager &store, const Node &node);
    static Output initOutput(DataManager &store, const Node &node);
    static Config initConfig(DataManager &store, const Node &node);
};

class QuadHeightRefController : public AlgorithmBlock<QuadHeightRefControllerRecords>
{
  public:
    QuadHeightRefController(DataManager &store, const Node &node);

    // The height input, without a jump of the height-rate feed-forward.
    void setHeightInput(float height);
    // Jumps the reference and the model height; the model's speed and acceleration stay.
    void setHeight(float height);
    void followPositionRef();
    void setLandingSpeed();
    // The user's vertical speed command, inside the altitude envelope.
    void computeVerticalSpeedInput();
    void initTrajectory(float height, float verticalSpeed, float acceleration);
    void reset();
    // Vertical-speed mode; the height input then follows the model height.
    void compute();
    // Height mode, with the vertical speed input as a speed offset.
    void computeFromHeightInput();
    // Height tracking, with the height input's rate as a speed feed-forward.
    void trackHeightInput();

    float idealModelMotorAcc = 0.0f;
    float idealModelMotorSpeed = 0.0f;
    float idealModelSpeedZ = 0.0f;
    float idealModelHeight = 0.0f;
    float idealModelCommand = 0.0f;
    float limitedVerticalSpeedRequest = 0.0f;
    float verticalSpeedRequest = 0.0f;
    float previousHeightInput = 0.0f;

  private:
    void requestFromHeight(float request);
    void stepIdealModel();
};

} // namespace Nimbral
