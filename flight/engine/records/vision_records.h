// The records exchanged with the vision side and the camera speed measure made from them.
#pragma once

#include "data_type_traits.h"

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

// The downward camera's speed measure.
struct VCamSpeedData {
    float speed[3]; // m/s, body axes
    bool isNewMeasure;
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

NIMBRAL_DATA_TYPE(DataForVision, DataForVision);
NIMBRAL_DATA_TYPE(DataFromVision, DataFromVision);
NIMBRAL_DATA_TYPE(VCamSpeedData, VCamSpeedData);
NIMBRAL_DATA_TYPE(VisionCarpetDetection, VisionCarpetDetection);
