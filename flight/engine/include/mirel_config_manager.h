// Every parameter of the flight engine, for the life of the process: the catalogue read from the
// control library's configuration files, the current variants of its sets, the values fixed in
// code or derived at start, the user settings shared with the application threads and the two
// inputs of the accessory and hull selection. Built once; a faulty configuration ends the
// process with exit status 1 before any engine thread runs.
#pragma once

#include "async_input.h"
#include "config_catalogue.h"
#include "config_reader.h"
#include "var.h"

#include <algorithm>
#include <initializer_list>
#include <string>

namespace Mirel
{

class ConfigManager : public ConfigReader
{
  public:
    // The local manager "data_manager" must exist: the settings join the current one. Leaves
    // accessory 0 pending, so that the first step selects the parameter sets.
    ConfigManager(const std::string &variant, const std::string &runningMode);
    ConfigManager(const ConfigManager &) = delete;
    ConfigManager &operator=(const ConfigManager &) = delete;

    static ConfigManager *sThis;
    static ConfigManager *get() { return sThis; }

    // Every key of the catalogue; 0, or -ENOENT once all were tried and one failed.
    int fetchAllParameters();
    // The starting variant of every set; 0 or the first failing init-setter result.
    int selectInitialVariants();
    // 0, or -EINVAL after naming each value that a block would divide by zero or index nothing
    // with at run time.
    int checkParameters() const;

    using Vector2f = Eigen::Vector2f;
    using Vector3f = Eigen::Vector3f;
    using VectorXf = Eigen::VectorXf;
    using Array2f = Eigen::Array2f;
    using Array3f = Eigen::Array3f;
    using MatrixXf = Eigen::MatrixXf;

    // An int inside the HAL object, kept and never read.
    int *halObjectValue = nullptr;

#define MIREL_CONFIG_MEMBER(key, Type, ...) Type key = zeroed<Type>();
    MIREL_CONFIG_CATALOGUE(MIREL_CONFIG_MEMBER, MIREL_CONFIG_MEMBER, MIREL_CONFIG_MEMBER)
#undef MIREL_CONFIG_MEMBER

    // The current variants of the sets.
    BlackboxMode mBlackboxMode{};
    float landingSpeed = 0.0f;
    float minVerticalSpeed = 0.0f;
    ParamSet<float> initialAltitudeSet;
    float initialAltitude = 0.0f;
    float initialZspeed = 0.0f;
    float initialPressureOffset = 0.0f;
    Matrix5f kalmanAltitudeInitCovMatrix = Matrix5f::Zero();
    float takeOffHeight = 0.0f;
    float usVarianceFilterGain = 0.0f;
    ControlGainsPID ctrlGainPosition;
    ParamSet<ControlGainsQuaternion> gainsQuaternionSet;
    ControlGainsQuaternion gainsQuaternion;
    Vector2f altitudeVarianceThrsdLimit = Vector2f::Zero();
    Vector6f gainQuatIdealModelYaw = Vector6f::Zero();
    float maxPsiRef = 0.0f;
    ParamSet<float> maxRRefSet;
    float maxRRef = 0.0f;
    Array3f rpmMaxAttitudeCommand = Array3f::Zero();
    ParamSet<float> maxVerticalAccelerationSet;
    float maxVerticalAcceleration = 0.0f;
    ParamSet<float> maxAngularRateRefSet;
    float maxAngularRateRef = 0.0f;
    ParamSet<Vector2f> angleRefMaxSet;
    Vector2f angleRefMax = Vector2f::Zero();
    ParamSet<Array2f> angleRefMaxUserSet;
    Vector2f angleRefMaxUser = Vector2f::Zero();
    Array3f efficiencyLossVz = Array3f::Zero();
    Vector3f dragCoefficient = Vector3f::Zero();
    float swipeRotationSpeed = 0.0f;
    float maxVerticalSpeed = 0.0f;
    float maxVerticalSpeedForIdealTrajectoryFromHeight = 0.0f;
    ParamSet<float> tooMuchAngleSet;
    float cosMaxAngle = 0.0f;
    MotorsParameters motorsParameters;
    ParamSet<CutOutStruct> cutOutDetectionConfigSet;
    CutOutStruct cutOutDetectionConfig;
    float imu_fusion_bias_gain = 0.0f;
    float imu_fusion_acc_gain = 0.0f;
    float minVerticalSpeedUser = 0.0f;

    // Fixed in code; no file sets them.
    float minBaroFilteredAltitudeAtTakeoff = 0.6f;
    uint8_t maxCountForHighAltitudeGndComputation = 100;
    uint8_t maxCountForAltitudeInitAtTakeoff = 3;
    float ffForRolling = 2.1f;
    float userCmdGainRolling = 0.933f;
    float maxHeightIntegralCommand = 2.2f;
    float heightCommandCompensationMax = 1.5f;
    float us_transit_high_to_low = 0.75f;
    float us_transit_low_to_high = 1.5f;
    int us_transit_count = 20;
    int us_mode_low_power = 1;
    int us_mode_high_power = 0;
    int ultrasound_cmd_set_mode = 1;
    float adcTs = 0.005f;
    float altGroundDetectThreshold = 0.65f;
    float gotofixDurationForPressureGroundDetection = 1.0f;
    float speedHorizMaxForPressureGroundDetection = 2.0f;
    uint32_t nbPtMCMem = 3;
    float positionMCVarThreshold = 0.01f;
    float Cx = 0.4f;
    float Cy = 0.46f;
    float Cr = 0.0f;
    float emergencyLandingFFCoef = 0.8f;
    VectorXf userCommandFilterB = vector({0.14961f, 0.14961f, 0.0f});
    VectorXf userCommandFilterA = vector({1.0f, -0.90599f, 0.2052f});
    float yawRefGainWithWheels = 3.1415927f;
    float demoSequencerTimeAccuracy = 0.015f;
    float maxYawDiff = 1.5707964f;
    float maxPositionIntegral = 1.712168f;
    float minAltitude = -1.0e10f;
    float magicCarpetMinCovPsi = 0.08726646f;
    float magicCarpetHeadingProcessNoise = 0.06981317f;
    int magicCarpetMinPatternsForHeading = 2;
    float magicCarpetDelay = 0.1f;
    float headingFusionGainCarpet = 0.3f;
    float efficiencyRpmToZ = 0.04f;
    float efficiencyRpmPerSecondToYaw = 0.0f;
    ControlGainsPID ctrlGainCylinderRestriction;
    bool quatControlResetIntegral = false;
    float thresholdMaxHorizontalSpeedForFlip = 1.0f;
    float thresholdUsHeightForGroundAvoidance_m = 1.3f;
    float thresholdHorizSpeedForGroundAvoidance_m_s = 2.5f;
    int nbUsSampleForGroundAvoidance = 3;
    float gainSpeedHorizToVzRef = 0.08f;
    float unusedVariable = 0.0f;
    VectorXf unusedEigenVectorXf;
    MatrixXf unusedEigenMatrixXf;

    // Derived from the files.
    float adcFs = 0.0f;
    int pressureDriftBufferLength = 0;
    float thresholdVbatMinForFlipPercent = 0.0f;

    Var<float, 0> usrConfigMaxAltitude{"usrConfigMaxAltitude", 0, nullptr};
    Var<float, 0> usrConfigMaxTilt{"usrConfigMaxTilt", 0, nullptr};
    Var<float, 0> usrConfigVerticalSpeed{"usrConfigVerticalSpeed", 0, nullptr};
    Var<float, 0> usrConfigRotationSpeed{"usrConfigRotationSpeed", 0, nullptr}; // rad/s
    Var<bool, 0> usrConfigEnableAutoBankedTurn{"usrConfigEnableAutoBankedTurn", 0, nullptr};
    Var<float, 0> usrThrottleTrim{"usrThrottleTrim", 0, nullptr};

    AsyncInput<bool> usrConfigHullProtection;
    AsyncInput<unsigned char> usrConfigAccessory;
    // The user's cut-out setting on its way to the control thread, which alone changes the
    // detections and their set.
    AsyncInput<bool> userCutOutInput;

  private:
    template <typename T> static T zeroed()
    {
        T v{};
        DataInitialValue<T>::apply(v);
        return v;
    }
    template <typename T> bool fetch(const char *key, T &member);
    // Degrees into radians, sines and cosines, squares: once, on the fetched values.
    void convertParameters();
    static VectorXf vector(std::initializer_list<float> values)
    {
        VectorXf v(static_cast<Eigen::Index>(values.size()));
        std::copy(values.begin(), values.end(), v.data());
        return v;
    }
};

} // namespace Mirel
