// Pressure altitude above the take-off reference: validates each barometer sample, filters the
// pressure, converts differences to metres with the air density of the reference, checks the
// drift before flight, adds an airspeed and attitude correction from two tables in flight, and
// declares the barometer defective after too many steps without a valid measure.
#pragma once

#include "algorithm_block.h"
#include "altitude_computation_data.h"
#include "hal_records.h"

#include <Eigen/Core>

#include <cstdint>

namespace Nimbral
{

// A table over two strictly increasing axes, read by bilinear interpolation and clamped at its
// edges.
class BilinearInterpolation
{
  public:
    // Refuses (with a log line) axes shorter than two, a map of another size, or an axis that is
    // not strictly increasing; the table then keeps what it held.
    void init(const Eigen::VectorXf &firstAxis, const Eigen::VectorXf &secondAxis,
              const Eigen::MatrixXf &values);
    // 0 with an error line while the table is not initialised.
    float interpolate(float u, float w) const;

    Eigen::VectorXf first;
    Eigen::VectorXf second;
    Eigen::MatrixXf map;
    bool initialised = false;
};

struct SensorBaroProcessingRecords {
    struct Input {
        const HAL_acquisition_t *hal_sensors_data;
        const AltitudeComputationData *alt_compute_pressure;
        const Eigen::Vector3f *airSpeedBody;
        const Eigen::Vector3f *estimator_fused_euler_angles_rad;
    };
    struct Output {
        bool *barometerIsDefective;
        AltitudeComputationData *alt_compute_pressure;
    };
    struct Config {
        const float *maxPressure;
        const float *minPressure;
        const uint32_t *baroDefectiveUnvalidDataCount;
        const float *thresholdValidPressure;
        const Eigen::VectorXf *filterPressureBCoef;
        const Eigen::VectorXf *filterPressureACoef;
        const Eigen::VectorXf *frontalAirspeedVector;
        const Eigen::VectorXf *frontalAngleVector;
        const Eigen::MatrixXf *frontalAltitudeCompensationMap;
        const Eigen::VectorXf *lateralAirspeedVector;
        const Eigen::VectorXf *lateralAngleVector;
        const Eigen::MatrixXf *lateralAltitudeCompensationMap;
        const float *temperatureToProcessRho;
        const float *pressureDriftMaxValue;
        const int32_t *pressureDriftBufferLength;
        const float *barometerVarianceFilterGain;
        const float *thresholdCovBaro;
        const float *initialPressureOffset;
    };
    static Input initInput(DataManager &store, const Node &node);
    static Output initOutput(DataManager &store, const Node &node);
    static Config initConfig(DataManager &store, const Node &node);
};

class SensorBaroProcessing : public AlgorithmBlock<SensorBaroProcessingRecords>
{
  public:
    // Why the last sample was refused.
    enum DefectReason : int32_t {
        DEFECT_NONE = 0,
        DEFECT_CONSTANT = 1,
        DEFECT_HIGH = 2,
        DEFECT_LOW = 3,
        DEFECT_VARIANCE = 4,
        DEFECT_GLITCH = 5,
        DEFECT_STEP = 6,
        DEFECT_NO_MEASURE = 7,
    };

    SensorBaroProcessing(DataManager &store, const Node &node);

    // True once a reference has been set; the current sample becomes the new one when valid.
    bool initPressureReference();
    // True when the current sample was a new valid measure.
    bool compute();
    float compensateAltitude();
    float setTakeoffReference();
    void setAltitudeCompensationEnabled(bool enabled);
    bool isDriftAcceptable();
    void resetDriftCheck();
    void setDefective(bool defective);
    void checkDefective();

    bool isMeasureValid();
    void updateDriftBuffers();
    float computeDriftSlope();

    // Sums of one drift bucket. Times are counted from the bucket's first sample, so that hours
    // after boot they keep their digits.
    struct DriftBucket {
        int64_t originUs = 0;
        float sumT = 0.0f, sumZ = 0.0f, sumTZ = 0.0f, sumTT = 0.0f;
        int32_t count = 0;
    };

    DigitalFilter pressureFilter;
    uint32_t invalidCount = 0;
    float previousPressure = 0.0f;
    bool initialised = false;
    bool compensationEnabled = false;
    float variance = 0.0f;
    float lastValidPressure = 0.0f;
    bool defective = false;
    float altitudeFactor = 0.0f; // m/Pa
    int32_t defectReason = DEFECT_NONE;
    float defectValue = 0.0f;
    BilinearInterpolation frontalTable;
    BilinearInterpolation lateralTable;
    DriftBucket buckets[4];
    int32_t currentBucket = 0;

  private:
    bool refuse(DefectReason reason, float value);
    void logDefect();
};

} // namespace Nimbral
