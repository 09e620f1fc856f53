#pragma once

#include <stdint.h>

#include "vision1_src/Corner/corner_records.h"

#ifdef __cplusplus
extern "C" {
#endif

// Corner detection on the half picture: a pixel is a corner when 9 to 13 consecutive pixels
// of the 16-pixel ring around it (border of its 5 x 5 square) are all darker or all brighter
// than it by more than the margin.

// Single pixel, margin 20. Returns 1 for a corner.
int32_t vision1_is_corner(const Vision1Picture *picture, int32_t x, int32_t y);
// Pixels (x .. x + 3, y) at once on halved values (margin 10); out[i] = label for a corner,
// else 256 - label. Returns 1.
int32_t vision1_is_corner_4px(const Vision1Picture *picture, int32_t x, int32_t y, uint8_t out[4],
                              int32_t label);
// The same on the gang's half picture, appending each corner to the corner list (at most
// VISION1_MAX_CORNERS are kept, the first in scan order). Returns 1.
int32_t vision1_is_corner_4px_array(Vision1CornerGangState *state, int32_t x, int32_t y,
                                    uint8_t out[4], int32_t label);
// The gang's `prepare`: band b (0..8) of the half picture. Band 0 starts a new frame label and
// an empty corner list; band 8 builds the per-row corner index. Only rows and groups whose
// whole ring lies inside the half picture are searched. Returns 1.
int32_t vision1_blockline_corner_search(Vision1TrackerEngine *engine, Vision1Gang *gang,
                                        int32_t blockLine);
// Evaluates, with the single-pixel test, every not yet evaluated pixel of the tracker's
// half-resolution search window into the label map.
void vision1_update_corner_search(Vision1CornerGangState *state,
                                  const Vision1CornerTracker *tracker);
// Rebuilds every half-resolution row's list of tracker search-window segments and empties the
// corner list.
void vision1_lr_corner_area(Vision1Gang *gang);

#ifdef __cplusplus
}
#endif
