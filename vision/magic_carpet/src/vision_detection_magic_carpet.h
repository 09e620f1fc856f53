#pragma once

#include "magic_carpet/src/magic_carpet_records.h"

#ifdef __cplusplus
extern "C" {
#endif

// Carpet-pattern engine: coloured four-quadrant tiles found in the downward picture, identified
// against the carpet map, give the drone's heading and the camera's position on the carpet.
// Per picture: set the picture's pointers, UpdateAttitude, Compute, then read `result`.

// Pattern sizes tried in turn (at a 320-pixel width) while nothing was seen recently.
extern const int32_t patternSize_noDetection[8];

// Allocates the engine for the picture size (fixed from then on). Returns 0.
int32_t VIS2_MagicCarpetEngine_Init(DetectionEngine *engine);
// Copies the entry into `attitude` and sets attitudeValid; NULL clears attitudeValid only.
void VIS2_MagicCarpetEngine_UpdateAttitude(DetectionEngine *engine, const AttitudeEntry *entry);
void VIS2_MagicCarpetEngine_Compute(DetectionEngine *engine);
// Frees the engine. Returns 1.
int32_t VIS2_MagicCarpetEngine_Free(DetectionEngine *engine);

// The per-picture cycle of Compute.
void VIS2_detect_magic_carpet(DetectionEngine *engine);

#ifdef __cplusplus
}
#endif
