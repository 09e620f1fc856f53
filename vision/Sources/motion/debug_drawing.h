#pragma once

#include <stdint.h>

#include "common/picture.h"
#include "common/vector.h"
#include "motion/corner_gang.h"
#include "motion/optical_tracker.h"

#ifdef __cplusplus
extern "C" {
#endif

// Debug drawing into interlaced pictures. Every pixel write is clipped to the picture.

// Line of luma `value` from `from` to `to` (integer steps, one pixel per row or per column
// along the longer axis); coinciding ends draw nothing.
void VIS2_Debug_TraceSegment(const Vect2i *from, const Vect2i *to, uint8_t value,
                             PyramidLevel *picture);
// The same pixels, each colouring its whole pixel pair: both luma samples and the pair's U, V.
void VIS2_Debug_TraceSegment_color(const Vect2i *from, const Vect2i *to, uint8_t y, uint8_t u,
                                   uint8_t v, PyramidLevel *picture);
// Rectangle outline around `centre`, drawn in whole pixel pairs (U, Y, V, Y written through
// the picture's u pointer, so for U Y V Y buffers).
void VIS2_Debug_TraceRectangle_color(const Vect2i *centre, int32_t width, int32_t height, uint8_t y,
                                     uint8_t u, uint8_t v, PyramidLevel *picture);

// Drawings scaled from the level of what is drawn to the picture's level (2 per level; 0, so
// everything at the origin, on a coarser picture).

// Paints the corners of the gang's level-2 list: luma 150, the pairs tinted.
void VIS2_Debug_DrawCorners(const CornerTrackerGang *gang, PyramidLevel *picture);
// A cross for each idle tracker; a box and its predictor's search window for each locked one.
void VIS2_Debug_DrawTracker(const CornerTrackerGang *gang, PyramidLevel *picture);
// A black segment from the picture centre along ten times the last flow.
void VIS2_Debug_DisplayOpticalFlow(const OpticalTrackerGang *gang, PyramidLevel *picture);

#ifdef __cplusplus
}
#endif
