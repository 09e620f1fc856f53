/*
 * Turns the measured battery voltage into a filtered voltage, a charge percentage and alerts.
 * compute() works in a fixed order: a pending full-charge request, the reading, the battery model,
 * the filter with the percentage, and the alerts. The member voltage carries the value between
 * stages, and with motors commanded the model replaces it by its estimate of the voltage without
 * load. The percentage follows heldVoltage, which only falls between full-charge requests, and the
 * alerts raised here only become more severe between them.
 */
#include "battery_voltage_estimator.h"

#include <algorithm>
#include <cmath>

namespace Nimbral
{

namespace
{

// The PWM full scale: 1 / 511 in single precision.
constexpr float perPwm = 0.0019569471f;

} // namespace

BatteryVoltageEstimatorRecords::Input BatteryVoltageEstimatorRecords::initInput(DataManager &store,
                                                                                const Node &node)
{
    Input in;
    in.vbat_V = bindInput<float>(store, node, "hal_sensors_data.HAL_vbat_SI.vbat_V");
    in.totalMotorCurrentA = bindInput<float>(store, node, "totalMotorCurrentA");
    in.estimatedMotorsSpeedsRPM =
        bindInput<Eigen::VectorXf>(store, node, "estimatedMotorsSpeedsRPM");
    in.motorsCommandsPWM = bindInput<Eigen::VectorXf>(store, node, "motorsCommandsPWM");
    in.controller_current_state = bindInput<uint32_t>(store, node, "controller_current_state");
    in.areMotorsSpinning = bindInput<bool>(store, node, "areMotorsSpinning");
    in.estimator_altitude = bindInput<float>(store, node, "estimator_altitude");
    in.estimator_altitude_sol_m = bindInput<float>(store, node, "estimator_altitude_sol_m");
    return in;
}

BatteryVoltageEstimatorRecords::Output
BatteryVoltageEstimatorRecords::initOutput(DataManager &store, const Node &node)
{
    Output out;
    out.estimator_battery_voltage_raw_V =
        bindOutput<float>(store, node, "estimator_battery_voltage_raw_V");
    out.estimator_battery_voltage_filt_V =
        bindOutput<float>(store, node, "estimator_battery_voltage_filt_V");
    out.estimator_battery_voltage_percentage =
        bindOutput<float>(store, node, "estimator_battery_voltage_percentage");
    out.mAlertMessages = bindOutput<AlertMessages>(store, node, "mAlertMessages");
    return out;
}

BatteryVoltageEstimatorRecords::Config
BatteryVoltageEstimatorRecords::initConfig(DataManager &store, const Node &node)
{
    Config cfg;
    cfg.smartBatteryIsUsed = bindConfig<bool>(store, node, "smartBatteryIsUsed");
    cfg.vbatFilterBCoef = bindConfig<Eigen::VectorXf>(store, node, "vbatFilterBCoef");
    cfg.vbatFilterACoef = bindConfig<Eigen::VectorXf>(store, node, "vbatFilterACoef");
    cfg.batteryPercentageTableVoltage =
        bindConfig<Eigen::VectorXf>(store, node, "batteryPercentageTableVoltage");
    cfg.batteryPercentageTablePercentage =
        bindConfig<Eigen::VectorXf>(store, node, "batteryPercentageTablePercentage");
    cfg.landedBatteryVoltageCompensation =
        bindConfig<float>(store, node, "landedBatteryVoltageCompensation");
    cfg.inflightBatteryVoltageCompensations = bindConfig<VectorPolynomialVoltageCompensation>(
        store, node, "inflightBatteryVoltageCompensations");
    cfg.internalBatteryResistance = bindConfig<float>(store, node, "internalBatteryResistance");
    cfg.batteryEstimationMaxCurrent = bindConfig<float>(store, node, "batteryEstimationMaxCurrent");
    cfg.batteryEstimationMaxCurrentHysteresis =
        bindConfig<float>(store, node, "batteryEstimationMaxCurrentHysteresis");
    cfg.maxNoEstimationDuration = bindConfig<uint32_t>(store, node, "maxNoEstimationDuration");
    cfg.batteryDiffCurrent = bindConfig<float>(store, node, "batteryDiffCurrent");
    cfg.batteryMaxCounter = bindConfig<uint16_t>(store, node, "batteryMaxCounter");
    cfg.batteryModelInitR = bindConfig<float>(store, node, "batteryModelInitR");
    cfg.batteryModelInitCovE = bindConfig<float>(store, node, "batteryModelInitCovE");
    cfg.batteryModelInitCovR = bindConfig<float>(store, node, "batteryModelInitCovR");
    cfg.batteryModelMeasurementNoise =
        bindConfig<float>(store, node, "batteryModelMeasurementNoise");
    cfg.batteryModelNoiseE = bindConfig<float>(store, node, "batteryModelNoiseE");
    cfg.batteryModelNoiseResistanceNoEstimation =
        bindConfig<float>(store, node, "batteryModelNoiseResistanceNoEstimation");
    cfg.batteryModelNoiseResistanceSlowEstimation =
        bindConfig<float>(store, node, "batteryModelNoiseResistanceSlowEstimation");
    cfg.batteryModelNoiseResistanceFastEstimation =
        bindConfig<float>(store, node, "batteryModelNoiseResistanceFastEstimation");
    cfg.altitudeToBatteryMargin = bindConfig<float>(store, node, "altitudeToBatteryMargin");
    cfg.vbatThresholds = bindConfig<VbatThresholds>(store, node, "vbatThresholds");
    return cfg;
}

// Starts as if the battery were full; computeAtInit() then moves the filter to the voltage
// actually read.
BatteryVoltageEstimator::BatteryVoltageEstimator(DataManager &store, const Node &node)
    : AlgorithmBlock(store, node)
{
    voltageFilter.init(*config.vbatFilterBCoef, *config.vbatFilterACoef);
    const float full = fullChargeVoltage();
    voltageFilter.reset(full);
    filteredVoltage = full;
    heldVoltage = full;
    resistance = *config.batteryModelInitR;
    p.p00 = *config.batteryModelInitCovE;
    p.p11 = *config.batteryModelInitCovR;
    measurementVariance = *config.batteryModelMeasurementNoise;
    q00 = *config.batteryModelNoiseE;
    q11 = *config.batteryModelNoiseResistanceFastEstimation;
}

// The last entry is the highest, since the table has to rise for the lookup in
// percentageFromVoltage(). An empty table gives 0 V.
float BatteryVoltageEstimator::fullChargeVoltage() const
{
    const Eigen::VectorXf &table = *config.batteryPercentageTableVoltage;
    return table.size() > 0 ? table[table.size() - 1] : 0.0f;
}

// Only sets a flag, so the caller never touches the voltages while compute() is using them.
// Several requests before the next compute() count as one.
void BatteryVoltageEstimator::resetToFullCharge()
{
    fullChargeRequested.store(true, std::memory_order_release);
}

void BatteryVoltageEstimator::applyFullChargeReset()
{
    // The exchange reads and clears the flag in one atomic step, so a request made just afterwards
    // is kept for the next run.
    if (!fullChargeRequested.exchange(false, std::memory_order_acquire))
        return;
    // Raising heldVoltage is what lets the percentage climb again; filterVoltage() brings it down
    // to the filtered voltage later in the same run. Clearing the alert word lets the milder
    // alerts be raised anew.
    heldVoltage = fullChargeVoltage();
    percentage = 100;
    output.mAlertMessages->batteryAlerts = 0;
}

void BatteryVoltageEstimator::compute()
{
    applyFullChargeReset();
    readRawVoltage();
    // An unreadable battery (-1 V) is no measurement: the model keeps its state and the filter
    // holds its output.
    if (voltage > 0.0f) {
        // Has to precede the model update, which overwrites the measured voltage that the current
        // is computed from.
        computeModelCurrent();
        if (areMotorsCommanded())
            updateBatteryModel();
        else
            resetBatteryModel();
    }
    filterVoltage();
    updateAlerts();
}

// Seeding comes last because it needs the voltage that compute() has read. Without it the filter
// would have to work its way down from the full-charge value.
void BatteryVoltageEstimator::computeAtInit()
{
    compute();
    seedVoltageFilter();
}

void BatteryVoltageEstimator::readRawVoltage()
{
    voltage = *input.vbat_V;
}

// The current of a motor is a polynomial in the voltage applied to it: 11.1 V at PWM 255 gives
// 11.1 * 255 / 511, about 5.54 V. An entry without both a polynomial and a command adds nothing.
void BatteryVoltageEstimator::computeModelCurrent()
{
    const Eigen::VectorXf &pwm = *input.motorsCommandsPWM;
    const VectorPolynomialVoltageCompensation &polynomials =
        *config.inflightBatteryVoltageCompensations;
    float current[4] = {};
    for (size_t i = 0; i < 4 && i < polynomials.size() && static_cast<Eigen::Index>(i) < pwm.size();
         ++i)
        current[i] =
            polynomials[i].evaluate((voltage * pwm[static_cast<Eigen::Index>(i)]) * perPwm);
    modelCurrent = ((current[0] + current[1]) + current[2]) + current[3];
}

bool BatteryVoltageEstimator::areMotorsCommanded() const
{
    const Eigen::VectorXf &pwm = *input.motorsCommandsPWM;
    for (Eigen::Index i = 0; i < pwm.size(); ++i)
        if (pwm[i] != 0.0f)
            return true;
    return false;
}

// One Kalman step on the state (e, resistance) with the measurement voltage = e - resistance *
// current, which is why h is (1, -current).
void BatteryVoltageEstimator::updateBatteryModel()
{
    q00 = *config.batteryModelNoiseE;
    // At constant current the measurement shows only the sum e - resistance * current and cannot
    // separate the two, so the resistance noise is changed once the current settles. With
    // batteryMaxCounter at 3, the first three steady steps take the slow noise and later ones the
    // no-estimation noise, until a current jump restarts the count.
    if (std::fabs(modelCurrent - previousCurrent) < *config.batteryDiffCurrent) {
        if (steadyCount == *config.batteryMaxCounter) {
            q11 = *config.batteryModelNoiseResistanceNoEstimation;
        } else {
            q11 = *config.batteryModelNoiseResistanceSlowEstimation;
            steadyCount++;
        }
    } else {
        q11 = *config.batteryModelNoiseResistanceFastEstimation;
        steadyCount = 0;
    }
    p.p00 += q00;
    p.p11 += q11;

    h0 = 1.0f;
    h1 = -modelCurrent;
    z = voltage;
    // With e = 12, a resistance of 0.02 and 10 A the prediction is 11.8 V, and a reading of 11.7 V
    // gives an innovation of -0.1. From a diagonal covariance k0 is positive and k1 negative, so e
    // falls and the resistance rises.
    zPredicted = -modelCurrent * resistance + e;
    kalmanGain(p, h0, h1, measurementVariance, k0, k1);
    const float innovation = z - zPredicted;
    e += k0 * innovation;
    resistance += k1 * innovation;
    // The plain form.
    p = reducedCovariance(p, k0, k1, h0, h1);

    previousCurrent = modelCurrent;
    // From here on the step works with the voltage freed of the drop under load, so both the
    // filter and the raw output receive e.
    voltage = e;
}

// With no motor commanded the reading itself serves as e. The learned resistance is kept as the
// next starting value, while its covariance is opened again so that it can be corrected quickly.
void BatteryVoltageEstimator::resetBatteryModel()
{
    p = {*config.batteryModelInitCovE, 0.0f, 0.0f, *config.batteryModelInitCovR};
    previousCurrent = 0.0f;
    steadyCount = 0;
    e = voltage;
}

void BatteryVoltageEstimator::filterVoltage()
{
    // The model may have replaced voltage since compute() tested it, so the sign is tested again.
    // At or below zero the filter is not stepped and the raw output keeps its last value.
    if (voltage > 0.0f) {
        filteredVoltage = voltageFilter.step(voltage + *input.totalMotorCurrentA *
                                                           *config.internalBatteryResistance);
        *output.estimator_battery_voltage_raw_V = voltage;
    }
    *output.estimator_battery_voltage_filt_V = filteredVoltage;
    // Works as a ratchet, so a voltage recovering after a load does not bring charge back: with
    // 11.5 held, a filtered 11.6 changes nothing and 11.4 is taken. The floor is 0 V.
    if (filteredVoltage <= heldVoltage)
        heldVoltage = filteredVoltage < 0.0f ? 0.0f : filteredVoltage;
    percentage = static_cast<uint8_t>(percentageFromVoltage(heldVoltage));
    *output.estimator_battery_voltage_percentage = static_cast<float>(percentage);
}

uint32_t BatteryVoltageEstimator::percentageFromVoltage(float v) const
{
    const Eigen::VectorXf &vt = *config.batteryPercentageTableVoltage;
    const Eigen::VectorXf &pt = *config.batteryPercentageTablePercentage;
    const Eigen::Index n = std::min(vt.size(), pt.size());
    // The ends return 0 and 100 whatever the percentage table holds there. They also leave v
    // strictly inside the table, with at least two entries, for the search below.
    if (n == 0 || vt[0] >= v)
        return 0;
    if (vt[n - 1] <= v)
        return 100;
    Eigen::Index k = 1;
    // Stops at the first entry above v, so vt[i] <= v < vt[k] and the division below cannot be by
    // zero. For voltages 10, 11, 12, percentages 0, 40, 100 and v = 11.5, k is 2 and the result 40
    // + 0.5 * 60 / 1 = 70.
    while (k < n - 1 && !(vt[k] > v))
        ++k;
    const Eigen::Index i = k - 1;
    return static_cast<uint32_t>(
        static_cast<int32_t>(std::floor(pt[i] + (v - vt[i]) * (pt[k] - pt[i]) / (vt[k] - vt[i]))));
}

void BatteryVoltageEstimator::updateAlerts()
{
    uint32_t &word = output.mAlertMessages->batteryAlerts;
    const VbatThresholds &t = *config.vbatThresholds;
    // Shutdown is judged on the voltage, the milder alerts on the percentage. An alert replaces
    // the whole word, and only when nothing as severe or worse is set, so a recovering level does
    // not withdraw it.
    if (heldVoltage <= t.shutdownVoltage) {
        if ((word & ALERT_BATTERY_SHUTDOWN) == 0)
            word = ALERT_BATTERY_SHUTDOWN;
        return;
    }
    // The limits rise with height above ground, in whole metres: 37.8 m counts as 37, a margin of
    // 0.1 per metre gives 3.7, cut to 3, and a critical limit of 10 becomes 13 percent. Values at
    // or below zero are replaced by 0 because converting a negative float to unsigned is
    // undefined.
    const float height = *input.estimator_altitude - *input.estimator_altitude_sol_m;
    const auto metres = height > 0.0f ? static_cast<uint32_t>(height) : 0u;
    const float scaled = static_cast<float>(metres) * *config.altitudeToBatteryMargin;
    const auto margin = scaled > 0.0f ? static_cast<uint32_t>(scaled) : 0u;
    if (percentage <= margin + t.criticalPercentage) {
        if ((word & (ALERT_BATTERY_SHUTDOWN | ALERT_BATTERY_CRITICAL)) == 0)
            word = ALERT_BATTERY_CRITICAL;
    } else if (percentage <= margin + t.lowPercentage) {
        if ((word & (ALERT_BATTERY_SHUTDOWN | ALERT_BATTERY_CRITICAL | ALERT_BATTERY_LOW)) == 0)
            word = ALERT_BATTERY_LOW;
    }
}

void BatteryVoltageEstimator::seedVoltageFilter()
{
    // An unreadable battery leaves the filter at its earlier state instead of seeding it with -1
    // V.
    if (!(voltage > 0.0f))
        return;
    voltageFilter.reset(voltage);
    filteredVoltage = voltage;
}

} // namespace Nimbral
