#pragma once

#include <stdint.h>

#include "vision1_src/Corner/corner_records.h"

#ifdef __cplusplus
extern "C" {
#endif

// 7 x 7 reference patches of corner trackers, their match scores and the half-pixel
// refinement. Positions must leave 3 pixels of picture on every side for the ordinary patch
// and score, 4 for the golden patch, golden score and ordinary refinement, 5 for the golden
// refinement.

enum {
    VISION1_PATCH_MIN_RANGE = 60,   // contrast below which a patch is refused
    VISION1_PATCH_FORCED_AFTER = 9, // structure refusals before a contrasted patch is forced
    VISION1_PATCH_MARGIN = 3,
    VISION1_GOLDEN_MARGIN = 4,
    VISION1_REFINE_MARGIN = 4,
    VISION1_GOLDEN_REFINE_MARGIN = 5,
};

// Copies the 7 x 7 pixels around (x, y) into the patch; with check >= 1 refuses (0) flat patches
// and patches without structure in both directions. Returns 1 when taken.
int32_t vision1_copy_patch(const Vision1Picture *picture, Vision1CornerTracker *tracker, int32_t x,
                           int32_t y, int32_t check);
// Golden patch: the 3 x 3 box sum around each of the 7 x 7 pixels. Returns 1.
int32_t vision1_copy_patch_gold(const Vision1Picture *picture, Vision1CornerTracker *tracker,
                                int32_t x, int32_t y);
int32_t vision1_corner_sad(const Vision1Picture *picture, const Vision1CornerTracker *tracker,
                           Vect2i position);
// Golden score, on the scale of pixel values (box-sum differences / 9).
int32_t vision1_corner_sad_blurry(const Vision1Picture *picture,
                                  const Vision1CornerTracker *tracker, Vect2i position);
// Tries the eight half-pixel shifts around position[0] against its score and keeps the best
// in score and positionF[0].
void vision1_corner_sad_subpixel(const Vision1Picture *picture, Vision1CornerTracker *tracker);
void vision1_corner_sad_subpixel_blurry(const Vision1Picture *picture,
                                        Vision1CornerTracker *tracker);

#ifdef __cplusplus
}
#endif
