#pragma once

#include "magic_carpet/src/magic_carpet_records.h"

#ifdef __cplusplus
extern "C" {
#endif

// Square detection around the scan point (scanX, scanY, halfWindow, patternSize of the internal
// record), into the pattern record numbered count. Each returns 1 on success, else 0.

// Nonzero when the colour distance at the scan point reaches color_low_threshold_L1.
int32_t VIS2_impact_inside_pattern(const MagicCarpetInternal *internal);
// Two dominant edge directions about a quarter turn apart: slopes, angles, heading candidate 0.
int32_t VIS2_pattern_direction_detection(MagicCarpetInternal *internal);
// Two side lines per direction at the spacing the pattern size expects: the four line offsets.
// A window wider than the line tables fails.
int32_t VIS2_pattern_side_detection(MagicCarpetInternal *internal);
// The four intersections, clockwise on the screen and inside the picture.
int32_t VIS2_pattern_corner_detection(MagicCarpetInternal *internal);
// Direction, side and corner detection, then the test that the quadrilateral is near a square.
int32_t VIS2_pattern_detection(MagicCarpetInternal *internal, DetectionEngine *engine);

#ifdef __cplusplus
}
#endif
