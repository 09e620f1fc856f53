// Altitude and vertical speed: a five-state Kalman filter (altitude, vertical speed, the
// accelerometer biases on body x and z, the barometer bias) driven by the vertical acceleration
// and corrected by the ultrasound, the floor-pattern height and the barometer, which a
// selection picks every step; a ground altitude follows steps in the floor.
#pragma once

#include "algorithm_block.h"
#include "altitude_computation_data.h"
#include "parameter_records.h"
#include "vision_records.h"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <cstdint>

namespace Nimbral
{

struct HeightEstimatorRecords {
    struct Input {
        const bool *controller_is_flying;
        const bool *vision_magic_carpet_is_ok;
        const float *estimator_altitude_us_raw;
        const float *pressure;
        const Eigen::Vector3f *estimator_accs_bias_m_s2;
        const Eigen::Vector3f *estimator_fused_euler_angles_rad;
        const uint32_t *controller_current_state;
        const Eigen::Vector3f *estimator_accs_filt_m_s2;
        const AltitudeComputationData *alt_compute_pressure;
        const VisionCarpetDetection *dataForCarpetDetection;
        const bool *estimator_immobile_detected;
        const Eigen::Quaternionf *estimator_attitude_quaternion;
        const bool *ultrasoundNewMeasure;
        const bool *false_bool;
        const Eigen::Matrix3f *estimator_r_body_to_local;
        const bool *USisDefective;
    };
    struct Output {
        float *estimator_altitude;
        float *estimator_altitude_vision;
        float *estimator_altitude_sol_m;
        bool *estimator_use_US;
        Eigen::Vector3f *estimator_accs_bias_m_s2;
        Eigen::Vector3f *estimator_v_horz_m_s;
        float *estimator_biais_pression_m;
    };
    struct Config {
        const Matrix5f *kalmanAltitudeInitCovMatrix;
        const Matrix5f *kalmanAltitudeQ;
        const float *rPressure;
        const float *kalmanAltitudeQbiasPressureWithUS;
        const float *kalmanAltitudeQbiasPressureWithCarpet;
        const float *adcTs;
        const float *initialAltitude;
        const float *initialZspeed;
        const float *cosMaxAngleForAcceleroZBiasComputation;
        const float *altitudeGapThreshold;
        const Eigen::Vector2f *altitudeVarianceThrsdLimit;
        const Eigen::Vector2f *zSpeedLimit;
        const float *minBaroFilteredAltitudeAtTakeoff;
        const float *diffUSAndCarpetAltitude;
        const uint32_t *maxCountForUSAndCarpetConsistency;
        const uint8_t *maxCountForHighAltitudeGndComputation;
        const Eigen::Vector2f *usRange;
        const float *usVarianceFilterGain;
        const Eigen::Vector3f *thresholdsForAltitudeInitAtTakeoff;
        const uint8_t *maxCountForAltitudeInitAtTakeoff;
        const float *altitudeCarpetVarianceFilterGain;
        const float *rUS;
        const float *rCarpet;
        const BlackboxMode *mBlackboxMode;
        const float *altitudeVarianceThresholdForGndComputation;
        const float *altitudeVarianceResetFactor;
        const float *altitudeVisionSensorToGround;
        const float *USConeBoundaryAngle;
        const float *UsAltMinForPresence;
        const float *maxAccBias;
        const float *takeOffDetectionAcceleroThreshold;
    };
    static Input initInput(DataManager &store, const Node &node);
    static Output initOutput(DataManager &store, const Node &node);
    static Config initConfig(DataManager &store, const Node &node);
};

class HeightEstimator : public AlgorithmBlock<HeightEstimatorRecords>
{
  public:
    using State = Eigen::Matrix<float, 5, 1>;
    using Row = Eigen::Matrix<float, 1, 5>;

    // P starts as the configured initial covariance; telemetry entries are added when the
    // "height" or "fvt5_debug" recording group is on.
    HeightEstimator(DataManager &store, const Node &node);

    void reset();
    void setVisionAltitude(float value);
    void initKalmanFilter();
    void predict();
    void selectMeasurements();
    void update();
    void computeOnGround();

    // One scalar measure: residual y with noise variance r along the row h (Joseph form).
    void correct(const Row &h, float y, float r);

    State x = State::Zero();
    Matrix5f p = Matrix5f::Zero();
    float groundAltitude = 0.0f;
    bool useUS = false;
    bool useCarpet = false;
    bool usePressure = false;
    float ultrasoundAltitude = 0.0f;
    float previousUltrasoundAltitude = 0.0f;
    float carpetAltitude = 0.0f;
    float previousCarpetAltitude = 0.0f;
    float ultrasoundVariance = 0.0f;
    float carpetVariance = 0.0f;
    float thresholdVariance = 0.0f;
    bool takeoffAltitudeInitDone = false;
    uint8_t takeoffAltitudeInitCount = 0;
    uint8_t highAltitudeGroundCount = 0;
    float savedGroundAltitude = 0.0f;

  private:
    // Local z (down) of the specific force with the estimated biases taken out.
    float localVerticalForce() const;
    void integrate(float upwardAcceleration);
    void selectUltrasound(float groundThreshold, uint32_t state);
    void selectWithoutUltrasound(float tilt);
    void selectCarpet(uint32_t state);
    void publish();
};

} // namespace Nimbral
