#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Read-only tables generated on the build host (generator/make_vision_tables.cpp).

// atanLut[|gy|][|gx|] = atan2(|gx|, |gy|), radians, for gradient magnitudes up to 511.
extern const float atanLut[512][512];

// Roundel direction: 1000 x gx/gy at the centre of each pseudo-angle bin, and
// atan((i + 0.5) / 128) in degrees for i < 128 with 45 as entry 128.
__attribute__((visibility("hidden"))) extern const int32_t roundelSlopeTable[256];
__attribute__((visibility("hidden"))) extern const float roundelAtanTable[129];

#ifdef __cplusplus
}
#endif
