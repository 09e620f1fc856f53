// The working record of the barometric altitude: ten 32-bit words.
#pragma once

#include "data_type_traits.h"

#include <cstdint>

struct AltitudeComputationData {
    float filteredPressureDelta; // Pa, pressure minus the reference
    float referenceTemperature;  // degrees C
    float airDensity;            // kg/m3
    float referencePressure;     // Pa
    float takeoffPressureOffset; // Pa
    float pressureAltitude;      // m
    float pressureAltitudeFiltered;
    float pressureAltitudeCompensated;
    float pressureAltitudeFilteredCompensated;
    int32_t validMeasure; // 0 or 1
};

static_assert(sizeof(AltitudeComputationData) == 40, "ten 32-bit words");

NIMBRAL_DATA_TYPE(AltitudeComputationData, AltitudeComputationData);
