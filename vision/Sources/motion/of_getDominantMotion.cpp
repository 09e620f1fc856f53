/*
 * Accumulates the gradient sums of one motion pass over whole interlaced pictures. The window is
 * cut by the displacement taken from the estimate, then handed row by row to vis2_gradient_row.
 * The Select forms check the formats first and stop the program on a mismatch; the indicator forms
 * add no work.
 */
#include "motion/of_getDominantMotion.h"

#include <algorithm>

#include "common/vis2_fatal.h"
#include "motion/gradient_pass.h"

// Both pictures must have the same width, because one stride, taken from the current picture,
// addresses both.
void VIS2_Get_Dominant_Motion(const PyramidLevel *current, const PyramidLevel *previous,
                              const Vect2f *estimate, MotionSums *out)
{
    MotionSums s = vis2_gradient_start(estimate);
    const int32_t w = current->width;
    const int32_t h = current->height;
    // Block columns x - 1 and x, rows y and y + 1, in both pictures once displaced.
    // A displacement as large as the picture leaves an empty window.
    const int32_t x0 = 1 + std::max(s.sx, 0);
    // The limits depend on the sign of the displacement. With h = 100, sy = 3 gives rows 4 to 98,
    // read from previous rows 1 to 95; sy = -3 gives rows 1 to 95, read from 4 to 98. Stopping at
    // h - 2 leaves room for row r + 1.
    const int32_t x1 = std::min(w - 2 + std::min(s.sx, 0), w - 1);
    const int32_t y0 = 1 + std::max(s.sy, 0);
    const int32_t y1 = std::min(h - 2 + std::min(s.sy, 0), h - 1);
    const int32_t stride = 2 * w;
    // An empty window skips the loop, and out receives the sums as vis2_gradient_start set them.
    for (int32_t r = y0; r <= y1 && x0 <= x1; r++) {
        const uint8_t *c0 = current->y + r * stride;
        const uint8_t *p0 = previous->y + (r - s.sy) * stride;
        // The end column is exclusive, hence x1 + 1.
        vis2_gradient_row<2, 2>(c0, c0 + stride, p0, p0 + stride, s.sx, x0, x1 + 1, s);
    }
    *out = s;
}

void VIS2_Get_Dominant_Motion_withIndicator(const PyramidLevel *current,
                                            const PyramidLevel *previous, const Vect2f *estimate,
                                            MotionSums *out, QualityIndicator *)
{
    VIS2_Get_Dominant_Motion(current, previous, estimate, out);
}

// Shared by both Select forms; being noreturn, it lets them carry on without an else.
[[noreturn]] static void no_pass(const PyramidLevel *current, const PyramidLevel *previous)
{
    VIS2_FATAL("%s:%d no Get_Dominant_Motion function available : current pic format %d, old pic "
               "format %d, library compiled with INTERLACED_MODE\n",
               VIS2_SOURCE, __LINE__, current->format, previous->format);
}

// Checks both pictures, since the pass below assumes two bytes per luma sample in each.
void VIS2_Get_Dominant_Motion_Select(const PyramidLevel *current, const PyramidLevel *previous,
                                     const Vect2f *estimate, MotionSums *out)
{
    if (current->format != FORMAT_INTERLACED || previous->format != FORMAT_INTERLACED)
        no_pass(current, previous);
    VIS2_Get_Dominant_Motion(current, previous, estimate, out);
}

void VIS2_Get_Dominant_Motion_Select_withIndicator(const PyramidLevel *current,
                                                   const PyramidLevel *previous,
                                                   const Vect2f *estimate, MotionSums *out,
                                                   QualityIndicator *indicator)
{
    if (current->format != FORMAT_INTERLACED || previous->format != FORMAT_INTERLACED)
        no_pass(current, previous);
    VIS2_Get_Dominant_Motion_withIndicator(current, previous, estimate, out, indicator);
}
