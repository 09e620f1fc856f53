#pragma once

#include "common/picture.h"
#include "common/vector.h"
#include "motion/motion_records.h"

#ifdef __cplusplus
extern "C" {
#endif

// One gradient pass of the dominant translation between the current picture and the previous
// one read at the integer displacement round(2 * estimate) (estimate in pixels of the next
// coarser level), over the row pairs and per-row columns of the extents. Only the sums are
// accumulated; blocks with a squared gradient of 64 or less are skipped. The extents must keep
// every block and its displaced twin inside the pictures.

// Current / previous both interlaced.
void VIS2_Get_Dominant_Motion_over_extents(const PyramidLevel *current,
                                           const PyramidLevel *previous, const Vect2f *estimate,
                                           MotionSums *out, const Extents *extents);
// Current interlaced, previous planar.
void VIS2_Get_Dominant_Motion_over_extents_IP(const PyramidLevel *current,
                                              const PyramidLevel *previous, const Vect2f *estimate,
                                              MotionSums *out, const Extents *extents);
// Both planar.
void VIS2_Get_Dominant_Motion_over_extents_PP(const PyramidLevel *current,
                                              const PyramidLevel *previous, const Vect2f *estimate,
                                              MotionSums *out, const Extents *extents);
// Dispatches on the formats (2/2, 2/1, 1/1); any other pair is fatal.
void VIS2_Get_Dominant_Motion_over_extents_Select(const PyramidLevel *current,
                                                  const PyramidLevel *previous,
                                                  const Vect2f *estimate, MotionSums *out,
                                                  const Extents *extents);

// Twins that also take the quality indicator; they compute exactly the same sums.
void VIS2_Get_Dominant_Motion_over_extents_withIndicator(const PyramidLevel *current,
                                                         const PyramidLevel *previous,
                                                         const Vect2f *estimate, MotionSums *out,
                                                         const Extents *extents,
                                                         QualityIndicator *indicator);
void VIS2_Get_Dominant_Motion_over_extents_IP_withIndicator(const PyramidLevel *current,
                                                            const PyramidLevel *previous,
                                                            const Vect2f *estimate, MotionSums *out,
                                                            const Extents *extents,
                                                            QualityIndicator *indicator);
void VIS2_Get_Dominant_Motion_over_extents_PP_withIndicator(const PyramidLevel *current,
                                                            const PyramidLevel *previous,
                                                            const Vect2f *estimate, MotionSums *out,
                                                            const Extents *extents,
                                                            QualityIndicator *indicator);
void VIS2_Get_Dominant_Motion_over_extents_Select_withIndicator(
    const PyramidLevel *current, const PyramidLevel *previous, const Vect2f *estimate,
    MotionSums *out, const Extents *extents, QualityIndicator *indicator);

#ifdef __cplusplus
}
#endif
