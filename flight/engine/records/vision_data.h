// The records exchanged between the engine and the vision side, without the engine's type
// registrations, for the application side.
#pragma once

#include <cstdint>

// What the engine hands to the vision driver after every step: eight 32-bit words.
struct DataForVision {
    int32_t halReadCount; // the sample's number_HAL_read_call
    float eulerAnglesRad[3];
    float integratedGyrosRad[3];
    float altitudeVisionM;
};

// The optical-flow result of the vision driver.
struct DataFromVision {
    float flow[3]; // ground motion over height, per second, body axes
    uint8_t isValid;
    float quality;
};

// The floor-pattern detection of the vision side.
struct VisionCarpetDetection {
    float positionX;
    float positionY;
    float heading;
    float positionZ; // m, positive downwards
    float confidence;
    int32_t patternCount;
};

static_assert(sizeof(DataForVision) == 32, "DataForVision is 32 bytes");
static_assert(sizeof(DataFromVision) == 20, "DataFromVision is 20 bytes");
static_assert(sizeof(VisionCarpetDetection) == 24, "VisionCarpetDetection is 24 bytes");
