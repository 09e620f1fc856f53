// What the data store knows of a value type at compile time: its code and name, and whether a
// stored value starting from nothing has a meaningful zero.
//
// The owner of a value type makes it storable right after defining it:
//     NIMBRAL_DATA_TYPE(CutOutStruct, CutOutStruct);
//     NIMBRAL_DATA_TYPE_UNINITIALISED(HAL_acquisition_t, HAL_acquisition_t);
//     NIMBRAL_DATA_TYPE_AS(bool, AsyncInput<bool>);
// and, when its starting value is not all zero, specialises DataInitialValue.
#pragma once

#include "data_type_code.h"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <string>
#include <vector>

template <typename T> struct DataTypeTraits;

// The const form of a type is stored and checked as the type itself.
template <typename T> struct DataTypeTraits<const T> : DataTypeTraits<T> {
};

template <DataTypeCode Code, bool Initialisable> struct DataTypeTraitsOf {
    static constexpr DataTypeCode code = Code;
    static constexpr const char *name = dataTypeName(Code);
    // False: a created value of the type cannot be given a starting value, and the store says so.
    static constexpr bool initialisable = Initialisable;
};

#define NIMBRAL_DATA_TYPE(code, ...)                                                               \
    template <> struct DataTypeTraits<__VA_ARGS__> : DataTypeTraitsOf<DataTypeCode::code, true> {  \
    }
#define NIMBRAL_DATA_TYPE_UNINITIALISED(code, ...)                                                 \
    template <> struct DataTypeTraits<__VA_ARGS__> : DataTypeTraitsOf<DataTypeCode::code, false> { \
    }
// A wrapper stored and checked as its element type.
#define NIMBRAL_DATA_TYPE_AS(element, ...)                                                         \
    template <> struct DataTypeTraits<__VA_ARGS__> : DataTypeTraits<element> {                     \
    }

NIMBRAL_DATA_TYPE(Bool, bool);
NIMBRAL_DATA_TYPE(Float, float);
NIMBRAL_DATA_TYPE(Int32, int);
NIMBRAL_DATA_TYPE(Int64, long long);
NIMBRAL_DATA_TYPE(Int8, signed char);
NIMBRAL_DATA_TYPE(Uint8, unsigned char);
NIMBRAL_DATA_TYPE(Uint16, unsigned short);
NIMBRAL_DATA_TYPE(Uint32, unsigned int);
NIMBRAL_DATA_TYPE(String, std::string);
NIMBRAL_DATA_TYPE(VectorFloat, std::vector<float>);
NIMBRAL_DATA_TYPE(Array2f, Eigen::Array<float, 2, 1, 0, 2, 1>);
NIMBRAL_DATA_TYPE(Array3f, Eigen::Array<float, 3, 1, 0, 3, 1>);
NIMBRAL_DATA_TYPE(Vector2f, Eigen::Matrix<float, 2, 1, 0, 2, 1>);
NIMBRAL_DATA_TYPE(Vector3f, Eigen::Matrix<float, 3, 1, 0, 3, 1>);
NIMBRAL_DATA_TYPE(Vector4f, Eigen::Matrix<float, 4, 1, 0, 4, 1>);
NIMBRAL_DATA_TYPE(Vector6f, Eigen::Matrix<float, 6, 1, 0, 6, 1>);
NIMBRAL_DATA_TYPE(VectorXf, Eigen::Matrix<float, -1, 1, 0, -1, 1>);
NIMBRAL_DATA_TYPE(Matrix3f, Eigen::Matrix<float, 3, 3, 0, 3, 3>);
NIMBRAL_DATA_TYPE(Matrix5f, Eigen::Matrix<float, 5, 5, 0, 5, 5>);
NIMBRAL_DATA_TYPE(Matrix6f, Eigen::Matrix<float, 6, 6, 0, 6, 6>);
NIMBRAL_DATA_TYPE(MatrixXf, Eigen::Matrix<float, -1, -1, 0, -1, -1>);
NIMBRAL_DATA_TYPE(MatrixBool3, Eigen::Matrix<bool, 3, 1, 0, 3, 1>);
NIMBRAL_DATA_TYPE(Quaternionf, Eigen::Quaternion<float, 0>);

// The starting value of a datum the store creates, applied to a value-initialised T (scalars
// and plain records are then zero, standard containers empty).
template <typename T> struct DataInitialValue {
    static void apply(T &) {}
};

// Eigen leaves fixed-size storage undefined; run-time sized storage starts empty.
template <typename S, int R, int C, int O, int MR, int MC>
struct DataInitialValue<Eigen::Matrix<S, R, C, O, MR, MC>> {
    static void apply(Eigen::Matrix<S, R, C, O, MR, MC> &v)
    {
        if constexpr (R != Eigen::Dynamic && C != Eigen::Dynamic)
            v.setZero();
    }
};

template <typename S, int R, int C, int O, int MR, int MC>
struct DataInitialValue<Eigen::Array<S, R, C, O, MR, MC>> {
    static void apply(Eigen::Array<S, R, C, O, MR, MC> &v)
    {
        if constexpr (R != Eigen::Dynamic && C != Eigen::Dynamic)
            v.setZero();
    }
};

template <typename S, int O> struct DataInitialValue<Eigen::Quaternion<S, O>> {
    static void apply(Eigen::Quaternion<S, O> &v) { v.setIdentity(); }
};
