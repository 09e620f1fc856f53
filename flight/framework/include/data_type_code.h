// The codes and printable names of every value type the data store holds.
#pragma once

#include <cstdint>

enum class DataTypeCode : int32_t {
    AlertMessages = 0,
    AltitudeComputationData = 1,
    Array2f = 3,
    Array3f = 4,
    BlackboxMode = 5,
    ControlGains = 6,
    ControlGainsPID = 7,
    ControlGainsQuaternion = 9,
    EmergencyLandingParameters = 10,
    CutOutStruct = 11,
    DataForVision = 12,
    DataFromVision = 13,
    VCamSpeedData = 14,
    HAL_BLDC_motor_command_t = 19,
    HAL_BLDC_result_t = 20,
    HAL_VBUS_state_t = 22,
    HAL_acquisition_t = 23,
    HAL_command_t = 25,
    HAL_ultrasound_SI_t = 27,
    Matrix3f = 30,
    Matrix5f = 32,
    Matrix6f = 33,
    MatrixXf = 34,
    MotorsParameters = 35,
    MotorsBrushModel = 36,
    VbatThresholds = 47,
    Vector2f = 48,
    Vector3f = 50,
    Vector4f = 51,
    Vector6f = 52,
    VectorPolynomialVoltageCompensation = 53,
    VectorXf = 54,
    VisionCarpetDetection = 55,
    Bool = 58,
    demo_data_t = 59,
    Float = 63,
    Int32 = 65,
    Int64 = 66,
    Int8 = 67,
    String = 69,
    Uint16 = 70,
    Uint32 = 71,
    Uint8 = 73,
    MatrixBool3 = 74,
    ParamSetArray2f = 75,
    ParamSetArray3f = 76,
    ParamSetBlackboxMode = 77,
    ParamSetControlGainsPID = 78,
    ParamSetControlGainsQuaternion = 79,
    ParamSetCutOutStruct = 80,
    ParamSetMatrix5f = 82,
    ParamSetMotorsParameters = 83,
    ParamSetVector2f = 84,
    ParamSetVector3f = 85,
    ParamSetVector6f = 86,
    ParamSetFloat = 88,
    Quaternionf = 89,
    VectorFloat = 90,
    ParamSetParamSetArray2f = 91,
    ParamSetParamSetControlGainsQuaternion = 92,
    ParamSetParamSetVector2f = 93,
    ParamSetParamSetFloat = 94,
    ParamSetParamSetParamSetCutOutStruct = 95,
};

// The type's printable name; "invalid" for a code that names no type.
constexpr const char *dataTypeName(DataTypeCode code)
{
    switch (code) {
    case DataTypeCode::AlertMessages:
        return "AlertMessages";
    case DataTypeCode::AltitudeComputationData:
        return "AltitudeComputationData";
    case DataTypeCode::Array2f:
        return "Array2f";
    case DataTypeCode::Array3f:
        return "Array3f";
    case DataTypeCode::BlackboxMode:
        return "BlackboxMode";
    case DataTypeCode::ControlGains:
        return "ControlGains";
    case DataTypeCode::ControlGainsPID:
        return "ControlGainsPID";
    case DataTypeCode::ControlGainsQuaternion:
        return "ControlGainsQuaternion";
    case DataTypeCode::EmergencyLandingParameters:
        return "EmergencyLandingParameters";
    case DataTypeCode::CutOutStruct:
        return "CutOutStruct";
    case DataTypeCode::DataForVision:
        return "DataForVision";
    case DataTypeCode::DataFromVision:
        return "DataFromVision";
    case DataTypeCode::VCamSpeedData:
        return "VCamSpeedData";
    case DataTypeCode::HAL_BLDC_motor_command_t:
        return "HAL_BLDC_motor_command_t";
    case DataTypeCode::HAL_BLDC_result_t:
        return "HAL_BLDC_result_t";
    case DataTypeCode::HAL_VBUS_state_t:
        return "HAL_VBUS_state_t";
    case DataTypeCode::HAL_acquisition_t:
        return "HAL_acquisition_t";
    case DataTypeCode::HAL_command_t:
        return "HAL_command_t";
    case DataTypeCode::HAL_ultrasound_SI_t:
        return "HAL_ultrasound_SI_t";
    case DataTypeCode::Matrix3f:
        return "Matrix3f";
    case DataTypeCode::Matrix5f:
        return "Matrix5f";
    case DataTypeCode::Matrix6f:
        return "Matrix6f";
    case DataTypeCode::MatrixXf:
        return "MatrixXf";
    case DataTypeCode::MotorsParameters:
        return "MotorsParameters";
    case DataTypeCode::MotorsBrushModel:
        return "MotorsBrushModel";
    case DataTypeCode::VbatThresholds:
        return "VbatThresholds";
    case DataTypeCode::Vector2f:
        return "Vector2f";
    case DataTypeCode::Vector3f:
        return "Vector3f";
    case DataTypeCode::Vector4f:
        return "Vector4f";
    case DataTypeCode::Vector6f:
        return "Vector6f";
    case DataTypeCode::VectorPolynomialVoltageCompensation:
        return "VectorPolynomialVoltageCompensation";
    case DataTypeCode::VectorXf:
        return "VectorXf";
    case DataTypeCode::VisionCarpetDetection:
        return "VisionCarpetDetection";
    case DataTypeCode::Bool:
        return "bool";
    case DataTypeCode::demo_data_t:
        return "demo_data_t";
    case DataTypeCode::Float:
        return "float";
    case DataTypeCode::Int32:
        return "int32_t";
    case DataTypeCode::Int64:
        return "int64_t";
    case DataTypeCode::Int8:
        return "int8_t";
    case DataTypeCode::String:
        return "std::string";
    case DataTypeCode::Uint16:
        return "uint16_t";
    case DataTypeCode::Uint32:
        return "uint32_t";
    case DataTypeCode::Uint8:
        return "uint8_t";
    case DataTypeCode::MatrixBool3:
        return "Matrix<bool,3,1>";
    case DataTypeCode::ParamSetArray2f:
        return "ParamSet<Array2f>";
    case DataTypeCode::ParamSetArray3f:
        return "ParamSet<Array3f>";
    case DataTypeCode::ParamSetBlackboxMode:
        return "ParamSet<BlackboxMode>";
    case DataTypeCode::ParamSetControlGainsPID:
        return "ParamSet<ControlGainsPID>";
    case DataTypeCode::ParamSetControlGainsQuaternion:
        return "ParamSet<ControlGainsQuaternion>";
    case DataTypeCode::ParamSetCutOutStruct:
        return "ParamSet<CutOutStruct>";
    case DataTypeCode::ParamSetMatrix5f:
        return "ParamSet<Matrix5f>";
    case DataTypeCode::ParamSetMotorsParameters:
        return "ParamSet<MotorsParameters>";
    case DataTypeCode::ParamSetVector2f:
        return "ParamSet<Vector2f>";
    case DataTypeCode::ParamSetVector3f:
        return "ParamSet<Vector3f>";
    case DataTypeCode::ParamSetVector6f:
        return "ParamSet<Vector6f>";
    case DataTypeCode::ParamSetFloat:
        return "ParamSet<float>";
    case DataTypeCode::Quaternionf:
        return "Quaternion<float>";
    case DataTypeCode::VectorFloat:
        return "std::vector<float>";
    case DataTypeCode::ParamSetParamSetArray2f:
        return "ParamSet<ParamSet<Array2f>>";
    case DataTypeCode::ParamSetParamSetControlGainsQuaternion:
        return "ParamSet<ParamSet<ControlGainsQuaternion>>";
    case DataTypeCode::ParamSetParamSetVector2f:
        return "ParamSet<ParamSet<Vector2f>>";
    case DataTypeCode::ParamSetParamSetFloat:
        return "ParamSet<ParamSet<float>>";
    case DataTypeCode::ParamSetParamSetParamSetCutOutStruct:
        return "ParamSet<ParamSet<ParamSet<CutOutStruct>>>";
    }
    return "invalid";
}
