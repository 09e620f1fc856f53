// The flight events the control states act on: cut-out, too much tilt, take-off confirmed or
// failed, ground contact, fly-away, safe and invalid ultrasound range, and the two boat-mode
// events. A per-step history of filtered accelerations and gyro-norm steps feeds the window
// tests of the cut-out and ground detections.
#pragma once

#include "algorithm_block.h"
#include "altitude_computation_data.h"
#include "parameter_records.h"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <cstdint>

namespace Nimbral
{

// Turns sensor readings, estimates and references into the flags that the control states read.
// updateSensorBuffers() comes first in a step and feeds the shared history; the detect operations
// then test that history or compare records with configured thresholds, and conditions that must
// last are followed in private counters and timers. Several detections have a reset of their own,
// because a count left over from one flight phase would otherwise go on into the next.
struct QuadEventDetectionControllerRecords {
    struct Input {
        const float *estimator_altitude_vision;
        const Eigen::Vector3f *sensor_acc_raw_m_s2;
        const Eigen::Vector3f *estimator_accs_bias_m_s2;
        const Eigen::Vector3f *sensor_gyro_raw_rad_s;
        const Eigen::Quaternionf *estimator_attitude_quaternion;
        // Compared with the estimated attitude above, this gives the angle error. Detection runs
        // before the control states, so it still holds the reference that QuadAngleRefController
        // published in an earlier step.
        const Eigen::Quaternionf *controllerAttitudeQuaternionRef;
        const float *estimator_altitude_us_raw;
        const float *controller_motor_cmd_ff_compensated;
        const AltitudeComputationData *alt_compute_pressure;
        const bool *barometerIsDefective;
        const Eigen::Vector3f *estimator_v_horz_m_s;
        const bool *USisDefective;
        const uint32_t *controller_current_state;
        const bool *controller_is_flying;
        const float *controllerVerticalSpeedRef;
        const bool *controller_goDownRequest;
        const Eigen::Vector3f *estimator_fused_euler_angles_rad;
        const bool *gpsDataOk;
        const bool *gpsNewData;
        const float *gpsSpeedNED_z_m_s;
        const float *gpsAltitude_m;
        const bool *estimator_heading_locked;
        const Eigen::Vector2f *vectorDistFromHome_m;
        const float *controllerHeightRef;
        const float *estimator_altitude;
        const Eigen::Vector3f *gpsPositionDeviationError;
    };
    struct Output {
        bool *controller_ground_detected;
        bool *controller_too_much_angle_detected;
        bool *controller_takeoff_detected;
        bool *controller_takeoff_failed;
        bool *controller_cutout_detected;
        bool *controllerFlyAwayDetected;
        bool *estimatorIsDefective;
        bool *controllerSafeRangeDetection;
        bool *controller_invalidRange;
        bool *controller_aquiloTiltFinished;
        bool *controller_aquiloInvalidAngle;
    };
    struct Config {
        const float *cutoutDetectionAcceleroThreshold;
        const float *cutoutDetectionErrorThetaThreshold;
        const float *cutoutDetectionErrorPhiThreshold;
        const int32_t *cutoutDetectionDetectime;
        const int32_t *cutoutDetectionCounterTime;
        const float *altGroundDetectThreshold;
        const float *acczGroundDetectThreshold;
        const float *altitudeMaxForGroundDetection;
        const float *gotofixDurationForPressureGroundDetection;
        const float *speedHorizMaxForPressureGroundDetection;
        const float *altitudeIncreaseDurationForPressureGroundDetection;
        const float *disconnectionAltitudeThreshold;
        const uint16_t *disconnectionSamplesSafeRange;
        const float *maxTilt;
        const float *gyroThresholdForSailingPositionDetection;
        const CutOutStruct *cutOutDetectionConfig;
        // A limit kept as a cosine works in reverse: cos 60 degrees is 0.5 and cos 70 degrees
        // about 0.34, so a tilt beyond the limit has a cosine below it. The sine limits further
        // down grow with the angle up to 90 degrees.
        const float *cosMaxAngle;
        const bool *usrConfigNoFlyOverMaxDistance;
        const float *usrConfigMaxDistance;
        const float *sinMaxFrontAngle;
        const float *cosMaxBackAngle;
        const float *sinMaxLateralAngle;
        const float *flightCylinderWidthMax;
        const float *flightCylinderWidthMin;
        const float *horizontalSpeedToWidthCylinder;
        const float *intervalDistanceToUpdateCylinderBorder;
        const float *maxAltitudePressureError;
        const BlackboxMode *mBlackboxMode;
        const bool *flyawayDetectionActive;
        const float *speedZRefThresholdForFlyawayDetection;
        const float *altitudeErrorThreshold;
        const float *gpsAltErrorThresholdForFlyawayDetect;
        const float *durationForFlyawayDetection;
        const float *rpmMinForTakeoff;
        const float *heightFeedforwardCommandMax;
        const float *cutoutDiffGyroThreshold;
        const int32_t *cutoutBufferSize;
        const Eigen::VectorXf *takeoffDetectionFilterBCoeff;
        const Eigen::VectorXf *takeoffDetectionFilterACoeff;
        const float *takeoffDetectionPressureMinHeight;
        const float *gyroDiffGroundDetectThreshold;
        const Eigen::VectorXf *cutoutDetectionFilterCoefB;
        const Eigen::VectorXf *cutoutDetectionFilterCoefA;
        const float *takeOffDetectionAcceleroThreshold;
        const int32_t *takeOffDetectionAcceleroCount;
        const int32_t *takeoffDetectionSaturationMaxCount;
        const bool *enableTakeoffGndFailureDetection;
        const Eigen::VectorXf *gpsSpeedDownGndDetectFilterBCoeff;
        const Eigen::VectorXf *gpsSpeedDownGndDetectFilterACoeff;
        const float *altMaxGroundDetectWithGps;
        const float *gpsSpeedGroundDetectThreshold;
        const float *durationGpsSpeedGroundDetect;
        const bool *fusionVzGps;
        const float *dtGps;
        const float *adcTs;
        const float *gapForMinAltitudePressureDetection;
        const int32_t *invalidRangeNoUSCounterThreshold;
        const float *gpsAltDeviationErrorMax;
    };
    static Output initOutput(DataManager &store, const Node &node);
    static Config initConfig(DataManager &store, const Node &node);
};

namespace eventDetectRawSensors
{
// The records type declares initOutput and initConfig but no initInput. This namespace supplies
// the input binding, and initFunctions() returns the table of binders, so another source of inputs
// can be bound without a change to the controller class.
QuadEventDetectionControllerRecords::Input initInput(DataManager &store, const Node &node);
BlockInitFunctions<QuadEventDetectionControllerRecords> initFunctions();
} // namespace eventDetectRawSensors

class QuadEventDetectionController : public AlgorithmBlock<QuadEventDetectionControllerRecords>
{
  public:
    QuadEventDetectionController(DataManager &store, const Node &node, const InitFunctions &table);

    // Every step, before the control states.
    void updateSensorBuffers();
    void detectTooMuchAngle();

    void detectCutOut();
    void resetCutOutDetection();
    // Returns its verdict, unlike the detections around it, which are void and can report only
    // through records or members; the caller has to use the result.
    bool detectCutOutOnAngleError();

    void detectTakeoff();
    void resetTakeoffDetection();
    void detectGroundForLanding();
    void detectGroundForEmergencyLanding();
    void resetGroundDetection();

    void detectFlyAwayWithPressure();
    void detectFlyAwayWithAltitudeError();
    // The stored references are 0 after construction, which is no measured level, so they have to
    // be taken before a fly-away test compares against them.
    void initFlyAwayReference();
    void resetFlyAwayDetection();
    void detectSafeRange();
    void resetSafeRangeDetection();
    void detectInvalidRange();

    void detectAquiloTiltFinished();
    void resetAquiloDetection();
    void detectAquiloInvalidAngle();

    // The take-off counters live for the process and are shared by every take-off.
    static int32_t sTakeoffAccCount;
    // Static, so constructing a new controller does not clear it and two controllers count into
    // the same variable. A count left at 3 by one take-off is still 3 when the next begins, unless
    // it is reset in between.
    static int32_t sTakeoffSaturationCount;

    // The values are row numbers of the history, which therefore needs at least four rows; a new
    // order has to suit the code that writes the rows and the code that reads them. The enum is
    // unscoped, so a name serves directly as an Eigen index: mSensorHistory(GyroNormStep, 5) is
    // row 3, column 5.
    enum HistoryRow { VerticalAcc = 0, HorizontalAccNorm = 1, AccNorm = 2, GyroNormStep = 3 };
    // A reference and not a copy: it shows later updates and must not outlive the controller.
    const Eigen::MatrixXf &sensorHistory() const { return mSensorHistory; }
    int32_t angleErrorTimer() const { return mAngleErrorTimer; }
    int32_t angleErrorCounter() const { return mAngleErrorCounter; }
    float flyAwayTimer() const { return mFlyAwayTimer; }
    float flyAwayPressureReference() const { return mFlyAwayPressureReference; }
    float pressureGroundTimer() const { return mPressureGroundTimer; }
    float pressureGroundReference() const { return mPressureGroundReference; }
    uint16_t inRangeCount() const { return mInRangeCount; }

  private:
    // Some column of the history has a gyro-norm step above the threshold.
    bool gyroStepInWindow(float gyroThreshold) const;
    // Some column of the history passes the test.
    template <typename AccTest> bool accelerationInWindow(AccTest accTest) const;
    // A hard vertical deceleration and a gyro-norm step within the window.
    bool groundContact() const;
    // Const like the window tests above, so asking does not advance a counter or alter the
    // history, and several detections can ask within one step.
    bool usValid() const;

    // Separate filters keep separate memories; feeding several signals through one would mix their
    // past samples.
    DigitalFilter mCutOutAccFilters[3];
    float mGroundAccGyroCountdown = 0.0f;
    float mPressureGroundTimer = 0.0f;
    float mPressureGroundReference = 0.0f;
    int32_t mAngleErrorTimer = 0;
    int32_t mAngleErrorCounter = 0;
    uint16_t mOutOfRangeCount = 0;
    // Has the same 16-bit type as disconnectionSamplesSafeRange, so it can reach any threshold the
    // configuration can hold. One increment beyond 65535 brings it back to 0, as if counting had
    // just begun.
    uint16_t mInRangeCount = 0;
    Eigen::Vector3f mLastGyroRaw = Eigen::Vector3f::Zero();
    // A default-constructed dynamic matrix is 0 by 0, so it must be sized and filled before the
    // first window test. One column is enough to pass such a test, so an unset column could raise
    // an event by itself.
    Eigen::MatrixXf mSensorHistory;
    uint16_t mHistoryIndex = 0;
    // A gyro-norm step needs the norm before it: 0.9 followed by 1.2 is a step of 0.3.
    float mLastGyroNorm = 0.0f;
    float mFlyAwayTimer = 0.0f;
    float mFlyAwayPressureReference = 0.0f;
    float mFlyAwayGpsAltitudeSave = 0.0f;
    DigitalFilter mTakeoffAccFilter;
    DigitalFilter mGpsSpeedDownFilter;
};

} // namespace Nimbral
