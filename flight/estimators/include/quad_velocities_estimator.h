// Ground speed in the body and horizontal frames, wind and airspeed: a kinematic model with
// linear drag, pulled towards the downward camera's speed and towards the drag model of the
// accelerometer; also decides whether the speed estimate is reliable.
#pragma once

#include "algorithm_block.h"
#include "parameter_records.h"
#include "vision_records.h"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <cstdint>

namespace Nimbral
{

// Fuses the inertial model with the downward camera to hold a body speed and a wind estimate
// between steps. Inputs, outputs and tuning are all pointers into the shared store, while the
// filters, variances, timers and last camera speed live in the block. In a step, the camera gate
// tells whether a new measure may be used, and the wind update takes the acceleration and airspeed
// it is handed. What one step leaves in the members is the starting point of the next.
struct QuadVelocitiesEstimatorRecords {
    struct Input {
        const Eigen::Vector3f *estimator_v_horz_m_s;
        // For a rotation matrix the transpose is the inverse, so this one matrix also takes local
        // vectors back to the body frame.
        const Eigen::Matrix3f *estimator_r_body_to_local;
        const Eigen::Vector3f *estimator_accs_bias_m_s2;
        const Eigen::Vector3f *estimator_accs_filt_m_s2;
        const Eigen::Vector3f *estimator_fused_euler_angles_rad;
        const Eigen::Vector3f *estimator_gyros_filt_unbias_rad_s;
        const VCamSpeedData *sensorVCamSpeedData;
        const VisionCarpetDetection *dataForCarpetDetection;
        const bool *controller_is_flying;
        const uint32_t *controller_current_state;
        const Eigen::Vector3f *estimator_drone_position_m;
        const bool *vision_magic_carpet_is_ok;
        const bool *newDataFromMagicCarpet;
        const bool *controllerPlaneMode;
        const Eigen::Quaternionf *estimator_attitude_quaternion;
        const float *estimator_altitude_vision;
    };
    struct Output {
        Eigen::Vector3f *estimator_v_body_m_s;
        Eigen::Vector3f *estimator_v_horz_m_s;
        Eigen::Vector3f *estimator_drone_position_m;
        Eigen::Vector3f *estimatorWind;
        Eigen::Vector3f *airSpeedBody;
        Eigen::Vector3f *airSpeedHoriz;
        bool *speedEstimatedIsAccurate;
    };
    struct Config {
        const float *cosMaxAngleForSpeedEstimation;
        const float *gainEstPos;
        const int32_t *maxMCPattern;
        const float *gainRejetVisionPos;
        const float *offsetRejetVisionPos;
        const uint32_t *filter_Acc;
        const float *velocitiesAccGain;
        const float *speedVarianceGain;
        const float *adcTs;
        const Eigen::Vector3f *dragCoefficient;
        const BlackboxMode *mBlackboxMode;
        const float *tauWindToZero;
        const float *tauWindFromAirspeed;
        const bool *enableForceWindToZero;
        const float *speedForAccLPFiltering;
        const float *accThrldForWindEstimation;
        const Eigen::VectorXf *airSpeedFilterB;
        const Eigen::VectorXf *airSpeedFilterA;
        const float *visionValidityTimeout;
        const float *bendCoeffForGainVisionInterpolation;
        // Holds exactly two values, as does the gain range below, so the two ranges pair up end
        // for end. Eigen arrays multiply element by element, unlike vectors.
        const Eigen::Array2f *RVisionRangeForGainVisionInterpolation;
        const Eigen::Array2f *gainVisionRangeForGainVisionInterpolation;
        const float *speedMaxForSpeedAccuracyDetection;
        const float *durationForSpeedAccuracy;
        const float *speedMinError;
        const float *rVisionRatio;
    };
    static Input initInput(DataManager &store, const Node &node);
    static Output initOutput(DataManager &store, const Node &node);
    static Config initConfig(DataManager &store, const Node &node);
};

class QuadVelocitiesEstimator : public AlgorithmBlock<QuadVelocitiesEstimatorRecords>
{
  public:
    // Sets the two airspeed filters up and registers the telemetry of the recording groups.
    QuadVelocitiesEstimator(DataManager &store, const Node &node);

    // Works on whatever the input pointers show when it is called, so the blocks that fill them
    // must have run earlier in the same step, or old values are used.
    void compute();
    void reset();

    Eigen::Vector2f accFiltered = Eigen::Vector2f::Zero();
    float RVisionX = 0.0f;
    float RVisionY = 0.0f;
    Eigen::Vector3f speedBody = Eigen::Vector3f::Zero();
    // Unsigned: taking one from zero would give 4294967295 and not -1, so it must be tested before
    // it is lowered.
    uint32_t PositionCarpetEstimator_noCarpet_count = 0;
    bool PositionCarpetEstimator_useCarpetPosition = false;
    // Airspeed is ground speed minus wind: 3 m/s forward with a 2 m/s tail wind leaves 1 m/s. Both
    // vectors must be in the same frame before they are subtracted.
    Eigen::Vector3f wind = Eigen::Vector3f::Zero();
    // Each axis needs its own filter, because a recursive filter remembers past samples of one
    // signal. The configuration has a single pair of coefficient vectors for both.
    DigitalFilter airSpeedFilterX;
    DigitalFilter airSpeedFilterY;
    float timerSinceVisionInvalid = 0.0f;
    float speedAccuracyTimer = 0.0f;
    Eigen::Vector2f lastVCamSpeed = Eigen::Vector2f::Zero();

  private:
    // Updates the camera variances; true when the new measure passes the gate.
    bool takeCameraMeasure(uint32_t state);
    void updateWind(bool valid, const Eigen::Vector2f &acc, const Eigen::Vector2f &airspeed,
                    const Eigen::Matrix3f &rq, uint32_t state);
    void registerTelemetry();
};

} // namespace Nimbral
