/*
 * Turns barometer samples into altitudes relative to a reference pressure and decides whether the
 * sensor still delivers usable data. A reference step fixes the pressure, the air density and the
 * filter; after it each sample is checked, filtered and scaled into one shared record. Takeoff
 * offset, airspeed compensation, drift check and defect latch work from that record, so they have
 * to follow the step that fills it. The previous and the last accepted pressure are carried from
 * call to call for the checks.
 */
#include "sensor_baro_processing.h"

#include "math_utils.h"
#include "nimbral_log.h"

#include <cmath>

namespace Nimbral
{

namespace
{

constexpr float molarMassOfAir = 0.0289644f; // kg/mol
constexpr float gasConstant = 8.314462f;     // J/(mol K)
constexpr float baroGravity = 9.81f;

// Equal neighbours fail too, because interpolate divides by the gap between neighbouring axis
// points.
bool strictlyIncreasing(const Eigen::VectorXf &axis)
{
    for (Eigen::Index i = 0; i + 1 < axis.size(); ++i)
        if (axis[i] >= axis[i + 1])
            return false;
    return true;
}

// The cell of the clamped value: the first i with x <= axis[i + 1], at most size - 2.
Eigen::Index cellOf(const Eigen::VectorXf &axis, float x)
{
    Eigen::Index i = 0;
    // A value on an inner point belongs to the cell below it: with axis {0, 5, 10}, 5 gives 0 and
    // 7 gives 1. The bound keeps i + 1 a valid index, even for NaN.
    while (i < axis.size() - 2 && !(x <= axis[i + 1]))
        ++i;
    return i;
}

} // namespace

// Stores nothing until every check has passed, so a refused call leaves an earlier table in use.
// Rows follow the first axis, columns the second.
void BilinearInterpolation::init(const Eigen::VectorXf &firstAxis,
                                 const Eigen::VectorXf &secondAxis, const Eigen::MatrixXf &values)
{
    if (firstAxis.size() < 2 || secondAxis.size() < 2) {
        NIMBRAL_LOG(LOG_WARNING, "bilinearInterpolation : not initialized (vectors should have at "
                                 "least two elements)");
        return;
    }
    if (values.rows() != firstAxis.size() || values.cols() != secondAxis.size()) {
        NIMBRAL_LOG(LOG_ERR,
                    "bilinearInterpolation : map size should be (vector1 size,vector2 sive)");
        return;
    }
    if (!strictlyIncreasing(firstAxis) || !strictlyIncreasing(secondAxis)) {
        NIMBRAL_LOG(LOG_ERR, "bilinearInterpolation : vectors should be strictly increasing");
        return;
    }
    first = firstAxis;
    second = secondAxis;
    map = values;
    initialised = true;
}

// Interpolates along the first axis on both sides of the cell, then between the two results along
// the second. With axes {0, 10} and {0, 1}, rows (0, 4) and (2, 6), u = 5 and w = 0.5, a is 1, b
// is 5 and the result is 3.
float BilinearInterpolation::interpolate(float u, float w) const
{
    if (!initialised) {
        NIMBRAL_LOG(LOG_ERR, "bilinearInterpolation : bilinear map is not initialized");
        return 0.0f;
    }
    // Outside the table the edge value holds instead of an extrapolated slope.
    u = Utils::saturate(u, first[0], first[first.size() - 1]);
    w = Utils::saturate(w, second[0], second[second.size() - 1]);
    const Eigen::Index i = cellOf(first, u);
    const Eigen::Index j = cellOf(second, w);
    const float du = first[i + 1] - first[i];
    const float a = map(i, j) + (map(i + 1, j) - map(i, j)) / du * (u - first[i]);
    const float b = map(i, j + 1) + (u - first[i]) * ((map(i + 1, j + 1) - map(i, j + 1)) / du);
    return a + (b - a) / (second[j + 1] - second[j]) * (w - second[j]);
}

SensorBaroProcessingRecords::Input SensorBaroProcessingRecords::initInput(DataManager &store,
                                                                          const Node &node)
{
    Input in;
    in.hal_sensors_data = bindInput<HAL_acquisition_t>(store, node, "hal_sensors_data");
    in.alt_compute_pressure =
        bindInput<AltitudeComputationData>(store, node, "alt_compute_pressure");
    in.airSpeedBody = bindInput<Eigen::Vector3f>(store, node, "airSpeedBody");
    in.estimator_fused_euler_angles_rad =
        bindInput<Eigen::Vector3f>(store, node, "estimator_fused_euler_angles_rad");
    return in;
}

SensorBaroProcessingRecords::Output SensorBaroProcessingRecords::initOutput(DataManager &store,
                                                                            const Node &node)
{
    Output out;
    out.barometerIsDefective = bindOutput<bool>(store, node, "barometerIsDefective");
    out.alt_compute_pressure =
        bindOutput<AltitudeComputationData>(store, node, "alt_compute_pressure");
    return out;
}

SensorBaroProcessingRecords::Config SensorBaroProcessingRecords::initConfig(DataManager &store,
                                                                            const Node &node)
{
    Config cfg;
    cfg.maxPressure = bindConfig<float>(store, node, "maxPressure");
    cfg.minPressure = bindConfig<float>(store, node, "minPressure");
    cfg.baroDefectiveUnvalidDataCount =
        bindConfig<uint32_t>(store, node, "baroDefectiveUnvalidDataCount");
    cfg.thresholdValidPressure = bindConfig<float>(store, node, "thresholdValidPressure");
    cfg.filterPressureBCoef = bindConfig<Eigen::VectorXf>(store, node, "filterPressureBCoef");
    cfg.filterPressureACoef = bindConfig<Eigen::VectorXf>(store, node, "filterPressureACoef");
    cfg.frontalAirspeedVector = bindConfig<Eigen::VectorXf>(store, node, "frontalAirspeedVector");
    cfg.frontalAngleVector = bindConfig<Eigen::VectorXf>(store, node, "frontalAngleVector");
    cfg.frontalAltitudeCompensationMap =
        bindConfig<Eigen::MatrixXf>(store, node, "frontalAltitudeCompensationMap");
    cfg.lateralAirspeedVector = bindConfig<Eigen::VectorXf>(store, node, "lateralAirspeedVector");
    cfg.lateralAngleVector = bindConfig<Eigen::VectorXf>(store, node, "lateralAngleVector");
    cfg.lateralAltitudeCompensationMap =
        bindConfig<Eigen::MatrixXf>(store, node, "lateralAltitudeCompensationMap");
    cfg.temperatureToProcessRho = bindConfig<float>(store, node, "temperatureToProcessRho");
    cfg.pressureDriftMaxValue = bindConfig<float>(store, node, "pressureDriftMaxValue");
    cfg.pressureDriftBufferLength = bindConfig<int32_t>(store, node, "pressureDriftBufferLength");
    cfg.barometerVarianceFilterGain = bindConfig<float>(store, node, "barometerVarianceFilterGain");
    cfg.thresholdCovBaro = bindConfig<float>(store, node, "thresholdCovBaro");
    cfg.initialPressureOffset = bindConfig<float>(store, node, "initialPressureOffset");
    return cfg;
}

SensorBaroProcessing::SensorBaroProcessing(DataManager &store, const Node &node)
    : AlgorithmBlock(store, node)
{
}

bool SensorBaroProcessing::refuse(DefectReason reason, float value)
{
    defectReason = reason;
    defectValue = value;
    return false;
}

// The first check that fails sets the reason, so their order matters. The callers store
// previousPressure after this returns; stored before, d would be zero and the sample refused as
// constant.
bool SensorBaroProcessing::isMeasureValid()
{
    const HAL_acquisition_t &sample = *input.hal_sensors_data;
    if (!(sample.status & HAL_STATUS_BARO_PRESSURE))
        return false;
    const float p = sample.HAL_pressure_SI.pressure;
    const float d = p - previousPressure;
    if (initialised) {
        const float g = *config.barometerVarianceFilterGain;
        // Running mean of the squared change, updated before the checks so that refused samples
        // count too. With g = 0.1, variance 4 and d = 10 it becomes 3.6 + 10 = 13.6.
        variance = (1.0f - g) * variance + g * d * d;
    }
    if (Utils::isZero(d))
        return refuse(DEFECT_CONSTANT, p);
    if (p > *config.maxPressure)
        return refuse(DEFECT_HIGH, p);
    if (p < *config.minPressure)
        return refuse(DEFECT_LOW, p);
    if (variance > *config.thresholdCovBaro)
        return refuse(DEFECT_VARIANCE, variance);
    if (std::fabs(d) > *config.thresholdValidPressure)
        return refuse(DEFECT_GLITCH, d);
    // Catches a jump that persists. With a threshold of 50 and 1000 last accepted, 1100 is refused
    // as a glitch; a following 1101 differs by only 1 from its neighbour but by 101 from the
    // accepted value, and is refused here.
    if (std::fabs(p - lastValidPressure) > *config.thresholdValidPressure)
        return refuse(DEFECT_STEP, p - lastValidPressure);
    defectReason = DEFECT_NONE;
    lastValidPressure = p;
    return true;
}

// Needs a successful initPressureReference, which sets altitudeFactor and the reference pressure.
// A refused sample clears validMeasure and leaves the filter and the altitudes as they were.
bool SensorBaroProcessing::compute()
{
    const bool valid = isMeasureValid();
    const float p = input.hal_sensors_data->HAL_pressure_SI.pressure;
    previousPressure = p;
    AltitudeComputationData &record = *output.alt_compute_pressure;
    record.validMeasure = valid;
    if (!valid)
        return false;
    const float x = p - record.referencePressure;
    const float y = pressureFilter.step(x);
    record.filteredPressureDelta = y;
    // Pressure falls with height, hence the minus sign on x. At a density of 1.225 the factor is
    // about 0.083 m/Pa, so a drop of 12 Pa adds about 1 m.
    record.pressureAltitude = (record.takeoffPressureOffset - x) * altitudeFactor;
    record.pressureAltitudeFiltered = (record.takeoffPressureOffset - y) * altitudeFactor;
    return true;
}

// Makes the current sample the zero of altitude. A refused sample returns false before the first
// success but true afterwards, because the old reference then stays in force.
bool SensorBaroProcessing::initPressureReference()
{
    const HAL_acquisition_t &sample = *input.hal_sensors_data;
    const float p = sample.HAL_pressure_SI.pressure;
    defectReason = DEFECT_NONE;
    // Lets the step check compare p with itself, so a changed pressure level cannot block a new
    // reference.
    lastValidPressure = p;
    const bool valid = isMeasureValid();
    AltitudeComputationData &record = *output.alt_compute_pressure;
    record.validMeasure = valid;
    previousPressure = p;
    if (!valid)
        return initialised;

    record.filteredPressureDelta = 0.0f;
    record.referenceTemperature = static_cast<float>(sample.baro_temperature);
    record.referencePressure = p;
    // Ideal gas law, rho = p M / (R T), with T in kelvin: 101325 Pa at 288.15 K gives about 1.225
    // kg/m3.
    record.airDensity = p * molarMassOfAir / (*config.temperatureToProcessRho * gasConstant);
    record.takeoffPressureOffset = 0.0f;
    record.pressureAltitude = 0.0f;
    record.pressureAltitudeFiltered = 0.0f;
    pressureFilter.init(*config.filterPressureBCoef, *config.filterPressureACoef);
    // Tables are loaded only if compensation is already enabled here; without them interpolate
    // logs an error and returns 0.
    if (compensationEnabled) {
        frontalTable.init(*config.frontalAirspeedVector, *config.frontalAngleVector,
                          *config.frontalAltitudeCompensationMap);
        lateralTable.init(*config.lateralAirspeedVector, *config.lateralAngleVector,
                          *config.lateralAltitudeCompensationMap);
    }
    variance = 0.0f;
    altitudeFactor = 1.0f / (record.airDensity * baroGravity);
    initialised = true;
    return true;
}

// The filtered delta cancels out, so the filtered altitude becomes initialPressureOffset *
// altitudeFactor. The unfiltered altitude takes up the new offset at the next accepted sample in
// compute.
float SensorBaroProcessing::setTakeoffReference()
{
    AltitudeComputationData &record = *output.alt_compute_pressure;
    record.takeoffPressureOffset = record.filteredPressureDelta + *config.initialPressureOffset;
    record.pressureAltitudeFiltered =
        (record.takeoffPressureOffset - record.filteredPressureDelta) * altitudeFactor;
    return record.pressureAltitudeFiltered;
}

// Run it after compute: the correction is added to the altitudes found in the record, and is zero
// with compensation off.
float SensorBaroProcessing::compensateAltitude()
{
    float correction = 0.0f;
    if (compensationEnabled) {
        const Eigen::Vector3f &euler = *input.estimator_fused_euler_angles_rad;
        const Eigen::Vector3f &v = *input.airSpeedBody;
        const float roll = euler[0], pitch = euler[1];
        // At level attitude the two speeds reduce to v.x and v.y. Speed goes to a table's first
        // axis and angle to its second, as loaded.
        const float frontal = v.x() * std::cos(pitch) + v.z() * std::sin(pitch);
        const float lateral = v.y() * std::cos(roll) - v.z() * std::sin(roll);
        correction =
            frontalTable.interpolate(frontal, pitch) + lateralTable.interpolate(lateral, roll);
    }
    AltitudeComputationData &record = *output.alt_compute_pressure;
    record.pressureAltitudeCompensated = record.pressureAltitude + correction;
    record.pressureAltitudeFilteredCompensated = record.pressureAltitudeFiltered + correction;
    return record.pressureAltitudeFilteredCompensated;
}

void SensorBaroProcessing::setAltitudeCompensationEnabled(bool enabled)
{
    compensationEnabled = enabled;
}

void SensorBaroProcessing::resetDriftCheck()
{
    for (DriftBucket &bucket : buckets)
        bucket = DriftBucket{};
    currentBucket = 0;
}

void SensorBaroProcessing::updateDriftBuffers()
{
    DriftBucket &bucket = buckets[currentBucket];
    const int64_t now = input.hal_sensors_data->timestamp;
    // Times count from the bucket's first sample and are subtracted as integers, since a large
    // microsecond timestamp would lose its low digits in a float.
    if (bucket.count == 0)
        bucket.originUs = now;
    const float t = static_cast<float>(now - bucket.originUs) / 1e6f;
    const float z = input.alt_compute_pressure->pressureAltitude;
    bucket.sumT += t;
    bucket.sumZ += z;
    bucket.sumTZ += t * z;
    bucket.sumTT += t * t;
    // Once all four buckets are full, this leaves currentBucket on the oldest one, which is the
    // one computeDriftSlope empties.
    if (++bucket.count >= *config.pressureDriftBufferLength)
        currentBucket = (currentBucket + 1) % 4;
}

// Fits a line to the altitudes of all four buckets and returns its slope in altitude per second.
// It also empties one bucket, so a second call would see different data.
float SensorBaroProcessing::computeDriftSlope()
{
    // Every bucket's sums moved to the times of the oldest bucket's first sample.
    int64_t origin = buckets[0].originUs;
    for (const DriftBucket &bucket : buckets)
        origin = bucket.originUs < origin ? bucket.originUs : origin;
    float st[4], sz[4], stz[4], stt[4];
    int32_t count = 0;
    for (int b = 0; b < 4; ++b) {
        const DriftBucket &bucket = buckets[b];
        const float shift = static_cast<float>(bucket.originUs - origin) / 1e6f;
        const float n = static_cast<float>(bucket.count);
        // Shifts the sums without the samples. For times 0 and 1 moved by 10, sumT goes from 1 to
        // 21 and sumTT from 1 to 1 + 20 + 200 = 221, which is 10 * 10 + 11 * 11.
        st[b] = bucket.sumT + n * shift;
        sz[b] = bucket.sumZ;
        stz[b] = bucket.sumTZ + shift * bucket.sumZ;
        stt[b] = bucket.sumTT + 2.0f * shift * bucket.sumT + n * shift * shift;
        count += bucket.count;
    }
    const float sumT = (st[0] + st[1]) + (st[2] + st[3]);
    const float sumZ = (sz[0] + sz[1]) + (sz[2] + sz[3]);
    const float sumTZ = (stz[0] + stz[1]) + (stz[2] + stz[3]);
    const float sumTT = (stt[0] + stt[1]) + (stt[2] + stt[3]);
    const float n = static_cast<float>(count);
    buckets[currentBucket] = DriftBucket{};
    // Least-squares slope with both parts negated: points (0, 0) and (1, 2) give (2 - 4) / (1 - 2)
    // = 2.
    return (sumT * sumZ - n * sumTZ) / (sumT * sumT - n * sumTT);
}

// Reaches a verdict only when the last open bucket fills, and returns false on the calls between.
// With a length of 50, that is at the 200th valid sample after a reset and every 50 from there.
bool SensorBaroProcessing::isDriftAcceptable()
{
    if (!initialised || !input.alt_compute_pressure->validMeasure)
        return false;
    updateDriftBuffers();
    for (const DriftBucket &bucket : buckets)
        if (bucket.count < *config.pressureDriftBufferLength)
            return false;
    return std::fabs(computeDriftSlope()) < *config.pressureDriftMaxValue;
}

void SensorBaroProcessing::setDefective(bool value)
{
    defective = value;
    *output.barometerIsDefective = value;
}

void SensorBaroProcessing::logDefect()
{
    const double value = defectValue;
    switch (defectReason) {
    case DEFECT_CONSTANT:
        NIMBRAL_LOG(LOG_INFO, "BAROMETER DEFECTIVE(%d): CONSTANT VALUE= %f", defectReason, value);
        break;
    case DEFECT_HIGH:
        NIMBRAL_LOG(LOG_INFO, "BAROMETER DEFECTIVE(%d): HIGH VALUE= %f", defectReason, value);
        break;
    case DEFECT_LOW:
        NIMBRAL_LOG(LOG_INFO, "BAROMETER DEFECTIVE(%d): LOW VALUE= %f", defectReason, value);
        break;
    case DEFECT_VARIANCE:
        NIMBRAL_LOG(LOG_INFO, "BAROMETER DEFECTIVE(%d): COV= %f", defectReason, value);
        break;
    case DEFECT_GLITCH:
        NIMBRAL_LOG(LOG_INFO, "BAROMETER DEFECTIVE(%d): GLITCH= %f", defectReason, value);
        break;
    case DEFECT_STEP:
        NIMBRAL_LOG(LOG_INFO, "BAROMETER DEFECTIVE(%d): STEP= %f", defectReason, value);
        break;
    // Reached when no check left a reason, as when the pressure flag has been missing since the
    // last accepted sample.
    default:
        defectReason = DEFECT_NO_MEASURE;
        NIMBRAL_LOG(LOG_WARNING, "BAROMETER DEFECTIVE(%d): NO MEASURE RECEIVED", defectReason);
        break;
    }
}

// Counts refusals in a row. With a limit of 3, two refusals, a valid sample and two more do not
// trip it; three in a row do.
void SensorBaroProcessing::checkDefective()
{
    // Good samples no longer clear a latched defect; setDefective(false) does.
    if (defective) {
        *output.barometerIsDefective = true;
        return;
    }
    if (input.alt_compute_pressure->validMeasure) {
        invalidCount = 0;
        *output.barometerIsDefective = false;
        return;
    }
    if (++invalidCount >= *config.baroDefectiveUnvalidDataCount) {
        defective = true;
        logDefect();
    }
    *output.barometerIsDefective = defective;
}

} // namespace Nimbral
