// The codes and printable names of every value type the data store holds, in one table:
// X(enumerator, code, printable name).
#pragma once

#include <cstdint>

// The table does nothing until it is given a macro as X, which it applies to each row; the
// enumerators and the names below both come from it, so one new row serves both. The first column
// must be a valid identifier, hence Bool for bool and ParamSetFloat for ParamSet<float>. Commas in
// a printable name are harmless, since they stand inside the quotes. Each row but the last ends in
// a backslash, so a row added at the end needs one on the row before it.
#define NIMBRAL_DATA_TYPE_CODES(X)                                                                 \
    X(AlertMessages, 0, "AlertMessages")                                                           \
    X(AltitudeComputationData, 1, "AltitudeComputationData")                                       \
    X(Array2f, 3, "Array2f")                                                                       \
    X(Array3f, 4, "Array3f")                                                                       \
    X(BlackboxMode, 5, "BlackboxMode")                                                             \
    X(ControlGains, 6, "ControlGains")                                                             \
    X(ControlGainsPID, 7, "ControlGainsPID")                                                       \
    X(ControlGainsQuaternion, 9, "ControlGainsQuaternion")                                         \
    X(EmergencyLandingParameters, 10, "EmergencyLandingParameters")                                \
    X(CutOutStruct, 11, "CutOutStruct")                                                            \
    X(DataForVision, 12, "DataForVision")                                                          \
    X(DataFromVision, 13, "DataFromVision")                                                        \
    X(VCamSpeedData, 14, "VCamSpeedData")                                                          \
    X(HAL_BLDC_motor_command_t, 19, "HAL_BLDC_motor_command_t")                                    \
    X(HAL_BLDC_result_t, 20, "HAL_BLDC_result_t")                                                  \
    X(HAL_VBUS_state_t, 22, "HAL_VBUS_state_t")                                                    \
    X(HAL_acquisition_t, 23, "HAL_acquisition_t")                                                  \
    X(HAL_command_t, 25, "HAL_command_t")                                                          \
    X(HAL_ultrasound_SI_t, 27, "HAL_ultrasound_SI_t")                                              \
    X(Matrix3f, 30, "Matrix3f")                                                                    \
    X(Matrix5f, 32, "Matrix5f")                                                                    \
    X(Matrix6f, 33, "Matrix6f")                                                                    \
    X(MatrixXf, 34, "MatrixXf")                                                                    \
    X(MotorsParameters, 35, "MotorsParameters")                                                    \
    X(MotorsBrushModel, 36, "MotorsBrushModel")                                                    \
    X(VbatThresholds, 47, "VbatThresholds")                                                        \
    X(Vector2f, 48, "Vector2f")                                                                    \
    X(Vector3f, 50, "Vector3f")                                                                    \
    X(Vector4f, 51, "Vector4f")                                                                    \
    X(Vector6f, 52, "Vector6f")                                                                    \
    X(VectorPolynomialVoltageCompensation, 53, "VectorPolynomialVoltageCompensation")              \
    X(VectorXf, 54, "VectorXf")                                                                    \
    X(VisionCarpetDetection, 55, "VisionCarpetDetection")                                          \
    X(Bool, 58, "bool")                                                                            \
    X(demo_data_t, 59, "demo_data_t")                                                              \
    X(Float, 63, "float")                                                                          \
    X(Int32, 65, "int32_t")                                                                        \
    X(Int64, 66, "int64_t")                                                                        \
    X(Int8, 67, "int8_t")                                                                          \
    X(String, 69, "std::string")                                                                   \
    X(Uint16, 70, "uint16_t")                                                                      \
    X(Uint32, 71, "uint32_t")                                                                      \
    X(Uint8, 73, "uint8_t")                                                                        \
    X(MatrixBool3, 74, "Matrix<bool,3,1>")                                                         \
    X(ParamSetArray2f, 75, "ParamSet<Array2f>")                                                    \
    X(ParamSetArray3f, 76, "ParamSet<Array3f>")                                                    \
    X(ParamSetBlackboxMode, 77, "ParamSet<BlackboxMode>")                                          \
    X(ParamSetControlGainsPID, 78, "ParamSet<ControlGainsPID>")                                    \
    X(ParamSetControlGainsQuaternion, 79, "ParamSet<ControlGainsQuaternion>")                      \
    X(ParamSetCutOutStruct, 80, "ParamSet<CutOutStruct>")                                          \
    X(ParamSetMatrix5f, 82, "ParamSet<Matrix5f>")                                                  \
    X(ParamSetMotorsParameters, 83, "ParamSet<MotorsParameters>")                                  \
    X(ParamSetVector2f, 84, "ParamSet<Vector2f>")                                                  \
    X(ParamSetVector3f, 85, "ParamSet<Vector3f>")                                                  \
    X(ParamSetVector6f, 86, "ParamSet<Vector6f>")                                                  \
    X(ParamSetFloat, 88, "ParamSet<float>")                                                        \
    X(Quaternionf, 89, "Quaternion<float>")                                                        \
    X(VectorFloat, 90, "std::vector<float>")                                                       \
    X(ParamSetParamSetArray2f, 91, "ParamSet<ParamSet<Array2f>>")                                  \
    X(ParamSetParamSetControlGainsQuaternion, 92, "ParamSet<ParamSet<ControlGainsQuaternion>>")    \
    X(ParamSetParamSetVector2f, 93, "ParamSet<ParamSet<Vector2f>>")                                \
    X(ParamSetParamSetFloat, 94, "ParamSet<ParamSet<float>>")                                      \
    X(ParamSetParamSetParamSetCutOutStruct, 95, "ParamSet<ParamSet<ParamSet<CutOutStruct>>>")

// The store tells value types apart by these codes alone. It compares them before it casts a datum
// to its typed form, so types that share a code are handled as one type, and a type of its own
// needs a row of its own. For example, a get of float (63) on a key that holds a bool (58) ends
// the process, while a bind with the same mismatch is counted and leaves the stored datum as it
// was.
enum class DataTypeCode : int32_t {
// Makes the row of Float into "Float = 63,". The value is written out because the codes have gaps:
// 2 and 8, for instance, are not used. Counting up from zero would give other numbers, and adding
// or removing a row would shift those after it. The printable name is dropped here.
#define NIMBRAL_DATA_TYPE_ENUMERATOR(name, value, text) name = value,
    // The comma after the last enumerator is allowed. The helper macro is undefined straight
    // afterwards, so that it does not reach the files that include this header.
    NIMBRAL_DATA_TYPE_CODES(NIMBRAL_DATA_TYPE_ENUMERATOR)
#undef NIMBRAL_DATA_TYPE_ENUMERATOR
};

// The type's printable name; "invalid" for a code that names no type.
constexpr const char *dataTypeName(DataTypeCode code)
{
    // The switch has one case for each row, so every enumerator finds its name. It also guards the
    // table: an enum accepts two enumerators with the same value, but a switch does not accept two
    // equal case labels, so a code used twice fails to compile. The function is constexpr because
    // DataTypeTraitsOf sets its name from it at compile time. The results are string literals,
    // which stay valid for the whole run and must not be freed.
    switch (code) {
// Makes the row of Bool into a case for DataTypeCode::Bool that returns "bool". The number is not
// needed, as the enumerator already carries it. The semicolon belongs to the macro, because the
// rows follow one another with nothing between them.
#define NIMBRAL_DATA_TYPE_NAME(name, value, text)                                                  \
    case DataTypeCode::name:                                                                       \
        return text;
        NIMBRAL_DATA_TYPE_CODES(NIMBRAL_DATA_TYPE_NAME)
#undef NIMBRAL_DATA_TYPE_NAME
    }
    // Reached only by a value that was cast to the enum without matching a row, such as 2. The
    // fixed underlying type int32_t makes such a value legal to hold, so the function needs an
    // answer for it.
    return "invalid";
}
