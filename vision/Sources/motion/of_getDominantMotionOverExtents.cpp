/*
 * Accumulates the gradient sums of one motion pass inside a region given row by row. One template,
 * over_extents, does the work for three format pairs; the Select form chooses among them from the
 * format fields, and the indicator forms forward to their plain twins. The sums are built in a
 * local record and copied to the caller at the end, so out is overwritten even when the region is
 * empty.
 */
#include "motion/of_getDominantMotionOverExtents.h"

#include <algorithm>

#include "common/vis2_fatal.h"
#include "motion/gradient_pass.h"

namespace
{

// CStep and PStep are the byte distances between luma samples in the current and previous picture.
// Fixing them at compile time gives each format pair its own row loop.
template <int CStep, int PStep>
void over_extents(const PyramidLevel *current, const PyramidLevel *previous, const Vect2f *estimate,
                  MotionSums *out, const Extents *e)
{
    // Sets the displacement sx, sy that the row loop uses and starts the sums that each row adds
    // to.
    MotionSums s = vis2_gradient_start(estimate);
    // Each picture gets its own stride, since the two may differ in format.
    const int32_t cStride = current->width * CStep;
    const int32_t pStride = previous->width * PStep;
    // Each step uses rows r and r + 1, so the final one reads the bounds and samples of row last.
    for (int32_t r = e->first; r < e->last; r++) {
        // A block spans two rows, so its columns must be valid in both. Bounds 4..90 and 6..88
        // give x0 = 6 and xe = 88; the end is exclusive, so columns 6 to 87 are visited.
        const int32_t x0 = std::max(e->xmin[r], e->xmin[r + 1]);
        const int32_t xe = std::min(e->xmax[r], e->xmax[r + 1]);
        // The two rows share no usable block, but later rows may, so the loop goes on.
        if (x0 >= xe)
            continue;
        const uint8_t *c0 = current->y + r * cStride;
        // For r = 10 and sy = 2 the previous rows are 8 and 9. Nothing is clamped here, so the
        // extents must already allow for the displacement.
        const uint8_t *p0 = previous->y + (r - s.sy) * pStride;
        vis2_gradient_row<CStep, PStep>(c0, c0 + cStride, p0, p0 + pStride, s.sx, x0, xe, s);
    }
    *out = s;
}

} // namespace

// Assumes the interlaced layout without checking it; VIS2_Get_Dominant_Motion_over_extents_Select
// is the checked way in.
void VIS2_Get_Dominant_Motion_over_extents(const PyramidLevel *current,
                                           const PyramidLevel *previous, const Vect2f *estimate,
                                           MotionSums *out, const Extents *extents)
{
    over_extents<2, 2>(current, previous, estimate, out, extents);
}

// Suits an interlaced frame compared with a planar previous picture; swapping the two arguments
// would apply the wrong step to each.
void VIS2_Get_Dominant_Motion_over_extents_IP(const PyramidLevel *current,
                                              const PyramidLevel *previous, const Vect2f *estimate,
                                              MotionSums *out, const Extents *extents)
{
    over_extents<2, 1>(current, previous, estimate, out, extents);
}

// With a step of 1 the row stride equals the picture width.
void VIS2_Get_Dominant_Motion_over_extents_PP(const PyramidLevel *current,
                                              const PyramidLevel *previous, const Vect2f *estimate,
                                              MotionSums *out, const Extents *extents)
{
    over_extents<1, 1>(current, previous, estimate, out, extents);
}

void VIS2_Get_Dominant_Motion_over_extents_Select(const PyramidLevel *current,
                                                  const PyramidLevel *previous,
                                                  const Vect2f *estimate, MotionSums *out,
                                                  const Extents *extents)
{
    // A planar current picture with an interlaced previous one matches no branch and is fatal.
    if (current->format == FORMAT_INTERLACED && previous->format == FORMAT_INTERLACED)
        VIS2_Get_Dominant_Motion_over_extents(current, previous, estimate, out, extents);
    else if (current->format == FORMAT_INTERLACED && previous->format == FORMAT_PLANAR)
        VIS2_Get_Dominant_Motion_over_extents_IP(current, previous, estimate, out, extents);
    else if (current->format == FORMAT_PLANAR && previous->format == FORMAT_PLANAR)
        VIS2_Get_Dominant_Motion_over_extents_PP(current, previous, estimate, out, extents);
    else
        VIS2_FATAL("%s:%d no Get_Dominant_Motion_over_extents function available : current pic "
                   "format %d, old pic format %d, library compiled with INTERLACED_MODE\n",
                   VIS2_SOURCE, __LINE__, current->format, previous->format);
}

// The indicator parameter is unnamed and unread, so it has no effect on the sums.
void VIS2_Get_Dominant_Motion_over_extents_withIndicator(const PyramidLevel *current,
                                                         const PyramidLevel *previous,
                                                         const Vect2f *estimate, MotionSums *out,
                                                         const Extents *extents, QualityIndicator *)
{
    VIS2_Get_Dominant_Motion_over_extents(current, previous, estimate, out, extents);
}

void VIS2_Get_Dominant_Motion_over_extents_IP_withIndicator(const PyramidLevel *current,
                                                            const PyramidLevel *previous,
                                                            const Vect2f *estimate, MotionSums *out,
                                                            const Extents *extents,
                                                            QualityIndicator *)
{
    VIS2_Get_Dominant_Motion_over_extents_IP(current, previous, estimate, out, extents);
}

void VIS2_Get_Dominant_Motion_over_extents_PP_withIndicator(const PyramidLevel *current,
                                                            const PyramidLevel *previous,
                                                            const Vect2f *estimate, MotionSums *out,
                                                            const Extents *extents,
                                                            QualityIndicator *)
{
    VIS2_Get_Dominant_Motion_over_extents_PP(current, previous, estimate, out, extents);
}

// Format checks happen in the plain Select form, so an unsupported pair is fatal here too.
void VIS2_Get_Dominant_Motion_over_extents_Select_withIndicator(
    const PyramidLevel *current, const PyramidLevel *previous, const Vect2f *estimate,
    MotionSums *out, const Extents *extents, QualityIndicator *)
{
    VIS2_Get_Dominant_Motion_over_extents_Select(current, previous, estimate, out, extents);
}
