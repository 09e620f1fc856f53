// The parameter records that the configuration files fill and the blocks read.
#pragma once

#include "data_type_traits.h"
#include "polynomial.h"

#include <cstdint>
#include <vector>

// The fixed sizes Eigen names only by template.
using Vector6f = Eigen::Matrix<float, 6, 1>;
using Matrix5f = Eigen::Matrix<float, 5, 5>;
using Matrix6f = Eigen::Matrix<float, 6, 6>;

struct ControlGainsPID {
    float kp = 0.0f;
    float ki = 0.0f;
    float kd = 0.0f;
};

struct ControlGainsQuaternion {
    float thetaKP = 0.0f, thetaKI = 0.0f, thetaKD = 0.0f, thetaKDD = 0.0f;
    float phiKP = 0.0f, phiKI = 0.0f, phiKD = 0.0f, phiKDD = 0.0f;
    float psiKP = 0.0f, psiKI = 0.0f, psiKD = 0.0f, psiKDD = 0.0f;
};

// One value per motor, in motor order.
using MotorsArray = float[4];

struct MotorsParameters {
    float mass = 0.0f;
    float Jx = 0.0f;
    float Jy = 0.0f;
    float Jz = 0.0f;
    MotorsArray motorsRpmMax{};
    MotorsArray motorsRpmMin{};
    MotorsArray motorA{};
    MotorsArray motorB{};
    MotorsArray motorJp{};
    MotorsArray motorAlpha{};
    MotorsArray motorBeta{};
    MotorsArray motorX{};
    MotorsArray motorY{};
    MotorsArray motorZ{};
    float rpmErrorMargin = 0.0f;
};

struct MotorsBrushModel {
    MotorsArray A{};
    MotorsArray B{};
    MotorsArray C{};
    MotorsArray motorsPwmMax{};
};

struct VbatThresholds {
    uint32_t lowPercentage = 0;
    uint32_t criticalPercentage = 0;
    float shutdownVoltage = 0.0f;
};

// The cut-out detections; all on unless the configuration turns one off.
struct CutOutStruct {
    bool angleErrorDetection = true;
    bool verticalAxisAcceleroDetection = true;
    bool allAxisAcceleroDetection = true;
};

// One flag per group of blackbox data, packed in two bytes from the low bit of the first.
struct BlackboxMode {
    bool internal : 1 = false;
    bool sensorsMinimal : 1 = false;
    bool sensors : 1 = false;
    bool actuators : 1 = false;
    bool api : 1 = false;
    bool global : 1 = false;
    bool height : 1 = false;
    bool magneto : 1 = false;
    bool flyAway : 1 = false;
    bool magicCarpet : 1 = false;
    bool timestamp : 1 = false;
    bool userTrajectory : 1 = false;
    bool input : 1 = false;
    bool fvt5_default : 1 = false;
    bool fvt5_debug : 1 = false;
    bool velocity : 1 = false;
};
static_assert(sizeof(BlackboxMode) == 2);

// The emergency-landing record the height loop binds; no block reads a field of it.
struct EmergencyLandingParameters {
    float reserved = 0.0f;
};

// One voltage-compensation polynomial per motor.
using VectorPolynomialVoltageCompensation = std::vector<Nimbral::Utils::Polynomial<float>>;

NIMBRAL_DATA_TYPE(ControlGainsPID, ControlGainsPID);
NIMBRAL_DATA_TYPE(ControlGainsQuaternion, ControlGainsQuaternion);
NIMBRAL_DATA_TYPE(MotorsParameters, MotorsParameters);
NIMBRAL_DATA_TYPE(MotorsBrushModel, MotorsBrushModel);
NIMBRAL_DATA_TYPE(VbatThresholds, VbatThresholds);
NIMBRAL_DATA_TYPE(CutOutStruct, CutOutStruct);
NIMBRAL_DATA_TYPE(BlackboxMode, BlackboxMode);
NIMBRAL_DATA_TYPE(EmergencyLandingParameters, EmergencyLandingParameters);
NIMBRAL_DATA_TYPE(VectorPolynomialVoltageCompensation, VectorPolynomialVoltageCompensation);

// The created value of the store starts from zero; the cut-out record starts all on.
template <> struct DataInitialValue<CutOutStruct> {
    static void apply(CutOutStruct &v) { v = CutOutStruct{}; }
};
