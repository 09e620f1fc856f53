// The records exchanged with the vision side and the camera speed measure made from them.
#pragma once

#include "data_type_traits.h"
#include "vision_data.h"

#include <cstdint>

// The downward camera's speed measure.
struct VCamSpeedData {
    float speed[3]; // m/s, body axes
    bool isNewMeasure;
    float quality;
};

NIMBRAL_DATA_TYPE(DataForVision, DataForVision);
NIMBRAL_DATA_TYPE(DataFromVision, DataFromVision);
NIMBRAL_DATA_TYPE(VCamSpeedData, VCamSpeedData);
NIMBRAL_DATA_TYPE(VisionCarpetDetection, VisionCarpetDetection);
