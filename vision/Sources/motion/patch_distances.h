#pragma once

#include <stdint.h>

#include "common/picture.h"
#include "common/vector.h"
#include "motion/corner_gang.h"

#ifdef __cplusplus
extern "C" {
#endif

// Matching tools beside the corner tracker's own distance: distances on the 3 x 3 box-filtered
// picture and by normalised correlation, a 14 x 14 matcher, a box-filtered half-pixel
// refinement and a quadratic fit of a 3 x 3 grid of scores. Pictures are interlaced; a box-filtered
// sample is the 3 x 3 sum divided by 9 (truncated).

// Sum of absolute differences against the 7 x 7 box-filtered samples.
int32_t VIS2_blurry_sad(const PyramidLevel *picture, const int32_t *templ, Vect2i position);
// Squared correlation times 255 (0 to 255; 0 when either side is flat), on luma or box samples.
int32_t VIS2_ncc(const PyramidLevel *picture, const int32_t *templ, Vect2i position);
int32_t VIS2_blurry_ncc(const PyramidLevel *picture, const int32_t *templ, Vect2i position);
// Sum of squared differences of the 14 x 14 template against columns x - 6 .. x + 7 and rows
// y - 7 .. y + 6.
int32_t VIS2_dist2(const PyramidLevel *picture, const int32_t *bigTemplate, Vect2i position);
// The 7 x 7 box-filtered samples (reads the 9 x 9 block), mid-range and range.
void VIS2_Blurry_Copy(const PyramidLevel *picture, int32_t *out, Vect2i position, int32_t *midRange,
                      int32_t *range);
// The 14 x 14 luma of columns x - 6 .. x + 7 and rows y - 6 .. y + 7. Returns 1.
int32_t VIS2_Copy_Patch2(const PyramidLevel *picture, int32_t *out, Vect2i position);
// Best VIS2_dist2 match of the tracker's bigTemplate in the 3 x 3 neighbourhood of the
// position; moves the tracker there. Returns 1.
int32_t VIS2_Search_Patch2(CornerTracker *tracker, Vect2i position, const PyramidLevel *picture);
// Half-pixel refinement on box sums against nine times the template (reads the 11 x 11 block).
void VIS2_Corner_Search_Subpixel_Blurry(const PyramidLevel *picture, const int32_t *templ,
                                        Vect2i position, int32_t *distance, Vect2f *offset);
// Extremum of the quadratic through a row-major 3 x 3 grid of scores (x = column - 1,
// y = row - 1): its offset and value, or (0, 0) and the centre score when the surface has no
// minimum-like extremum.
void VIS2_Quadric_Fit(const void *unused, const int32_t *scores, Vect2f *offset, int32_t *value);
#ifdef __cplusplus
}
#endif
