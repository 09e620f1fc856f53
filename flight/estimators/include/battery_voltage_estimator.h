// The battery figures: a working voltage (the model's no-load voltage while the motors are
// commanded), a filtered voltage, a state of charge that never rises on its own, and the low,
// critical and shutdown alerts.
#pragma once

#include "algorithm_block.h"
#include "alert_messages.h"
#include "parameter_records.h"
#include "two_state_kalman.h"

#include <Eigen/Core>

#include <atomic>
#include <cstdint>

namespace Nimbral
{

// Ties the battery estimator to the shared data store and keeps what it carries from one step to
// the next. Input and Config are read through const pointers and results leave through the Output
// pointers, so compute takes no argument and returns nothing. The private steps cover the raw
// voltage, the current, a two-state model, the filter, the percentage and the alerts. A
// full-charge request may come from another thread and crosses over through a single atomic flag.
struct BatteryVoltageEstimatorRecords {
    struct Input {
        const float *vbat_V; // hal_sensors_data.HAL_vbat_SI.vbat_V
        const float *totalMotorCurrentA;
        const Eigen::VectorXf *estimatedMotorsSpeedsRPM;
        const Eigen::VectorXf *motorsCommandsPWM;
        const uint32_t *controller_current_state;
        const bool *areMotorsSpinning;
        const float *estimator_altitude;
        const float *estimator_altitude_sol_m;
    };
    struct Output {
        float *estimator_battery_voltage_raw_V;
        float *estimator_battery_voltage_filt_V;
        float *estimator_battery_voltage_percentage;
        AlertMessages *mAlertMessages;
    };
    struct Config {
        const bool *smartBatteryIsUsed;
        const Eigen::VectorXf *vbatFilterBCoef;
        const Eigen::VectorXf *vbatFilterACoef;
        // Nothing in the types ties the length of this vector to that of
        // batteryPercentageTablePercentage, so an entry added to one needs its partner in the
        // other.
        const Eigen::VectorXf *batteryPercentageTableVoltage;
        const Eigen::VectorXf *batteryPercentageTablePercentage;
        const float *landedBatteryVoltageCompensation;
        const VectorPolynomialVoltageCompensation *inflightBatteryVoltageCompensations;
        const float *internalBatteryResistance;
        const float *batteryEstimationMaxCurrent;
        const float *batteryEstimationMaxCurrentHysteresis;
        const uint32_t *maxNoEstimationDuration;
        const float *batteryDiffCurrent;
        const uint16_t *batteryMaxCounter;
        const float *batteryModelInitR;
        const float *batteryModelInitCovE;
        const float *batteryModelInitCovR;
        const float *batteryModelMeasurementNoise;
        const float *batteryModelNoiseE;
        const float *batteryModelNoiseResistanceNoEstimation;
        const float *batteryModelNoiseResistanceSlowEstimation;
        const float *batteryModelNoiseResistanceFastEstimation;
        const float *altitudeToBatteryMargin;
        const VbatThresholds *vbatThresholds;
    };
    static Input initInput(DataManager &store, const Node &node);
    static Output initOutput(DataManager &store, const Node &node);
    static Config initConfig(DataManager &store, const Node &node);
};

class BatteryVoltageEstimator : public AlgorithmBlock<BatteryVoltageEstimatorRecords>
{
  public:
    BatteryVoltageEstimator(DataManager &store, const Node &node);

    void compute();
    // compute, then the filter seeded at rest on this step's voltage.
    void computeAtInit();
    // From any thread: recorded, and applied by the next compute on the control thread.
    void resetToFullCharge();

  private:
    void applyFullChargeReset();
    void readRawVoltage();
    void computeModelCurrent();
    bool areMotorsCommanded() const;
    void updateBatteryModel();
    void resetBatteryModel();
    void filterVoltage();
    // Being const, it cannot write the held percentage: the rule that the charge does not rise has
    // to be kept where that member is assigned.
    uint32_t percentageFromVoltage(float v) const;
    void updateAlerts();
    void seedVoltageFilter();
    float fullChargeVoltage() const;

    float e = 0.0f, resistance = 0.0f;
    Covariance2 p;
    float q00 = 0.0f, q11 = 0.0f;
    float measurementVariance = 0.0f;
    float h0 = 0.0f, h1 = 0.0f, z = 0.0f, zPredicted = 0.0f, k0 = 0.0f, k1 = 0.0f;
    float modelCurrent = 0.0f, previousCurrent = 0.0f;
    // Has the same 16-bit width as batteryMaxCounter; one more step after 65535 would bring it
    // back to 0.
    uint16_t steadyCount = 0;
    float voltage = 0.0f;
    DigitalFilter voltageFilter;
    float filteredVoltage = 0.0f;
    float heldVoltage = 0.0f;
    // Starts at the top because a charge that may not rise could never leave a lower start. It has
    // 8 bits while percentageFromVoltage returns 32, so a result must be bounded before it is
    // stored: 256 would become 0.
    uint8_t percentage = 100;
    // The one member another thread may touch. The others are plain values without a lock, so a
    // reset that wrote them directly would race with a running compute.
    std::atomic<bool> fullChargeRequested{false};
};

} // namespace Nimbral
