/*
 * Loads the configuration, turns it into the units the engine works with, picks starting variants
 * and refuses values that would break later arithmetic. The constructor drives this in a fixed
 * order; a negative result from a step is logged and ends the process. Conversion works in place
 * on the fetched members, so it must run once, after the fetch and before selection copies values
 * out of the sets. checkParameters comes late and so sees converted and derived values.
 */
#include "mirel_config_manager.h"

#include "nimbral_log.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <type_traits>
#include <cstdlib>
#include <cstring>

namespace Mirel
{

ConfigManager *ConfigManager::sThis = nullptr;

namespace
{

constexpr float degToRad = 0.017453292f;
constexpr float sampleRateHz = 200.0f;

void toRadians(float &v)
{
    v *= degToRad;
}
// For a ParamSet the overload below is more specialised and wins, so this one gets types such as
// vectors, whose *= scales the elements. The float overload must stay above the set template: a
// float brings no argument-dependent lookup, so a later one would not be found.
template <typename V>
requires(!std::is_same_v<V, float>) void toRadians(V &v)
{
    v *= degToRad;
}
// Every variant, at every depth.
template <typename T> void toRadians(ParamSet<T> &set)
{
    for (auto &[name, variant] : set.variants)
        toRadians(variant);
}

void square(float &v)
{
    v *= v;
}

// A float set's value by name, 0 where the set lacks it, as a selection would give it.
float valueOr0(const ParamSet<float> &set, const char *name)
{
    // find leaves the set unchanged, which lets the const checkParameters use it. An absent Fast
    // landing speed reads as 0 and so fails the above-0 check.
    auto it = set.variants.find(name);
    return it == set.variants.end() ? 0.0f : it->second;
}

int refuse(const char *key, const char *why)
{
    NIMBRAL_LOG(LOG_ERR, "Parameter %s refused : %s", key, why);
    return -EINVAL;
}

} // namespace

ConfigManager::ConfigManager(const std::string &variant, const std::string &runningMode)
    : ConfigReader(variant.c_str(), runningMode.c_str())
{
    int r = readFiles();
    if (r < 0) {
        NIMBRAL_LOG(LOG_ERR, "Config file read ended with error : %s, exiting Nimbral",
                    strerror(-r));
        exit(1);
    }
    r = fetchAllParameters();
    if (r < 0) {
        NIMBRAL_LOG(LOG_ERR, "Parameters fetch ended with error %s, exiting Nimbral", strerror(-r));
        exit(1);
    }
    // convertParameters multiplies by adcFs, so the rate must be set first.
    adcFs = sampleRateHz;
    convertParameters();
    r = selectInitialVariants();
    if (r < 0) {
        NIMBRAL_LOG(LOG_ERR, "Default parameters setting ended with error %s, exiting Nimbral",
                    strerror(-r));
        exit(1);
    }

    usrConfigMaxAltitude.value = 1000.0f;
    usrConfigMaxTilt.value = 0.2617994f;
    usrConfigVerticalSpeed.value = 1.0f;
    usrConfigRotationSpeed.value = 3.1415927f;
    usrConfigEnableAutoBankedTurn.value = false;
    usrThrottleTrim.value = 0.0f;
    // The cast drops the fraction: 0.5 times 25 gives 12, not 13.
    pressureDriftBufferLength = static_cast<int>(pressureDriftBufferDuration * barometerFrequency);
    // requestFlip refuses at or below this level: with 20 here, a charge of exactly 20 is refused.
    thresholdVbatMinForFlipPercent = static_cast<float>(vbatThresholds.lowPercentage);

    r = checkParameters();
    if (r < 0) {
        NIMBRAL_LOG(LOG_ERR, "Parameters check ended with error %s, exiting Nimbral", strerror(-r));
        exit(1);
    }
    usrConfigAccessory.write(0);
}

void ConfigManager::convertParameters()
{
    toRadians(maxPsiRefSet);
    const Array3f &attitudeMax = rpmMaxAttitudeCommandSet.select("Default");
    // The Default variant holds a percentage for each axis: 80 with a limit of 50 becomes 40.
    for (int i = 0; i < 3; i++)
        maxAttitudeIdealCommand[i] = maxAttitudeIdealCommand[i] * (attitudeMax[i] / 100.0f);
    maxHeightIdealCommand = static_cast<float>(static_cast<double>(maxHeightIdealCommand) *
                                               (static_cast<double>(heightCommandMax) / 100.0));
    toRadians(maxSpeedIntegral);
    toRadians(gyro_stable_threshold);
    toRadians(maxRRefSetSet);
    toRadians(maxAngularRateRefSetSet);
    toRadians(angleRefMaxSetSet);
    toRadians(angleRefMaxUserSetSet);
    toRadians(swipeRotationSpeedSet);
    toRadians(tooMuchAngleSetSet);
    toRadians(USConeBoundaryAngle);
    // From here on the member holds a cosine, not an angle: 60 becomes 0.5, and a larger angle
    // gives a smaller value, so comparisons run the other way.
    maxAngleForAcceleroZBiasComputation = std::cos(maxAngleForAcceleroZBiasComputation * degToRad);
    maxAngleForSpeedEstimation = std::cos(maxAngleForSpeedEstimation * degToRad);
    // The front and lateral limits become sines and the back limit a cosine: 30 gives 0.5 for the
    // first two but about 0.866 for the back.
    maxFrontAngle = std::sin(maxFrontAngle * degToRad);
    maxBackAngle = std::cos(maxBackAngle * degToRad);
    maxLateralAngle = std::sin(maxLateralAngle * degToRad);
    toRadians(frontalAngleVector);
    toRadians(lateralAngleVector);
    // Scaled by the sample rate of 200, so 0.5 becomes 100.
    consecutive_stable_detection_threshold *= adcFs;
    for (float *v : {&verticalModelInitCovGamma, &verticalModelInitCovCz, &verticalModelCovR,
                     &verticalModelBruitGamma, &verticalModelBruitCz})
        square(*v);
    accHorizontalityTest *= 0.17121679f;
    for (float *v :
         {&tiltRateMaxForAngleRescue, &yawRateMaxForAngleRescue, &maxAngularRateRefToFinishFlip,
          &threshold_gyro_filter_for_flip, &maxTilt, &gyroThresholdForSailingPositionDetection,
          &integralYawSpeedSaturation, &maxAngleFlatControl, &maxHeadingSpeed, &minHeadingSpeed})
        toRadians(*v);
}

// Each value here is a divisor, a modulus or a buffer length of a block; a bad one would give
// NaN or index nothing in flight, so the whole configuration is refused at start instead.
int ConfigManager::checkParameters() const
{
    // A failure does not stop the run: it is logged, and result keeps its error even when later
    // checks pass, so one start reports every failed check.
    int result = 0;
    auto check = [&result](bool sound, const char *key, const char *why) {
        if (!sound)
            result = refuse(key, why);
    };
    check(valueOr0(airSpeedLimitSet, "Min") < valueOr0(airSpeedLimitSet, "Max"), "airSpeedLimitSet",
          "Min must be below Max");
    check(zSpeedLimit.x() != zSpeedLimit.y(), "zSpeedLimit", "its two ends must differ");
    check(horzSpeedThreshold.x() != horzSpeedThreshold.y(), "horzSpeedThreshold",
          "its two ends must differ");
    // Both sides were scaled by the same factor, so the order of the values as read still decides.
    check(maxHeadingSpeed > minHeadingSpeed, "maxHeadingSpeed", "must be above minHeadingSpeed");
    // Every variant is tested, not just the Default picked at start, so a later switch cannot
    // bring in a zero.
    for (const auto &[name, drag] : dragCoefficientSet.variants)
        check(drag.x() != 0.0f && drag.y() != 0.0f, "dragCoefficientSet",
              "x and y must not be zero");
    auto noZero = [](const MotorsArray &values) {
        return std::find(std::begin(values), std::end(values), 0.0f) == std::end(values);
    };
    check(noZero(motorsBrushModel.A), "motorsBrushModel", "no A may be zero");
    check(noZero(motorsBrushModel.C), "motorsBrushModel", "no C may be zero");
    check(noZero(motorsBrushModel.motorsPwmMax), "motorsBrushModel", "no motorsPwmMax may be zero");
    check(cutoutBufferSize >= 1, "cutoutBufferSize", "must be at least 1");
    check(ultrasoundDefectiveBufferSize >= 1, "ultrasoundDefectiveBufferSize",
          "must be at least 1");
    check(verticalModelMotorHistorySize >= 1, "verticalModelMotorHistorySize",
          "must be at least 1");
    check(aerodynamicTorqueMotorHistorySize >= 1, "aerodynamicTorqueMotorHistorySize",
          "must be at least 1");
    check(batteryPercentageTableVoltage.size() > 0 &&
              batteryPercentageTableVoltage.size() == batteryPercentageTablePercentage.size(),
          "batteryPercentageTableVoltage",
          "the voltage and percentage tables must be of one length, above 0");
    // Startup selects Normal, yet Fast is the variant tested, and a set without it is refused too.
    check(valueOr0(landingSpeedSet, "Fast") > 0.0f, "landingSpeedSet", "Fast must be above 0");
    return result;
}

} // namespace Mirel
