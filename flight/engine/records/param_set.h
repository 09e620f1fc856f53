// A parameter with named variants and the name of the setting that picks its first variant.
#pragma once

#include "parameter_records.h"

#include <functional>
#include <map>
#include <string>
#include <string_view>

template <typename T> struct ParamSet {
    // Ordered by name; looked up by any string-like key without building a string.
    std::map<std::string, T, std::less<>> variants;
    std::string initSetter;

    // The variant of that name; a missing one is added with the type's default value.
    // A present variant is found without building a key string (the step looks some up).
    T &select(std::string_view name)
    {
        auto it = variants.find(name);
        if (it == variants.end()) {
            it = variants.try_emplace(std::string(name)).first;
            DataInitialValue<T>::apply(it->second);
        }
        return it->second;
    }
};

NIMBRAL_DATA_TYPE(ParamSetFloat, ParamSet<float>);
NIMBRAL_DATA_TYPE(ParamSetArray2f, ParamSet<Eigen::Array2f>);
NIMBRAL_DATA_TYPE(ParamSetArray3f, ParamSet<Eigen::Array3f>);
NIMBRAL_DATA_TYPE(ParamSetVector2f, ParamSet<Eigen::Vector2f>);
NIMBRAL_DATA_TYPE(ParamSetVector3f, ParamSet<Eigen::Vector3f>);
NIMBRAL_DATA_TYPE(ParamSetVector6f, ParamSet<Vector6f>);
NIMBRAL_DATA_TYPE(ParamSetMatrix5f, ParamSet<Matrix5f>);
NIMBRAL_DATA_TYPE(ParamSetBlackboxMode, ParamSet<BlackboxMode>);
NIMBRAL_DATA_TYPE(ParamSetControlGainsPID, ParamSet<ControlGainsPID>);
NIMBRAL_DATA_TYPE(ParamSetControlGainsQuaternion, ParamSet<ControlGainsQuaternion>);
NIMBRAL_DATA_TYPE(ParamSetCutOutStruct, ParamSet<CutOutStruct>);
NIMBRAL_DATA_TYPE(ParamSetMotorsParameters, ParamSet<MotorsParameters>);
NIMBRAL_DATA_TYPE(ParamSetParamSetFloat, ParamSet<ParamSet<float>>);
NIMBRAL_DATA_TYPE(ParamSetParamSetVector2f, ParamSet<ParamSet<Eigen::Vector2f>>);
NIMBRAL_DATA_TYPE(ParamSetParamSetArray2f, ParamSet<ParamSet<Eigen::Array2f>>);
NIMBRAL_DATA_TYPE(ParamSetParamSetControlGainsQuaternion,
                  ParamSet<ParamSet<ControlGainsQuaternion>>);
NIMBRAL_DATA_TYPE(ParamSetParamSetParamSetCutOutStruct, ParamSet<ParamSet<ParamSet<CutOutStruct>>>);
