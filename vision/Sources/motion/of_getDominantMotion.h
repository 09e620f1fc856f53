#pragma once

#include "common/picture.h"
#include "common/vector.h"
#include "motion/motion_records.h"

#ifdef __cplusplus
extern "C" {
#endif

// The dominant-motion pass over whole interlaced pictures: the same sums as the pass over
// extents, with the window cut so that every block and its displaced twin lie inside both
// pictures.
void VIS2_Get_Dominant_Motion(const PyramidLevel *current, const PyramidLevel *previous,
                              const Vect2f *estimate, MotionSums *out);
// Identical sums; the indicator is not fed.
void VIS2_Get_Dominant_Motion_withIndicator(const PyramidLevel *current,
                                            const PyramidLevel *previous, const Vect2f *estimate,
                                            MotionSums *out, QualityIndicator *indicator);
// Only interlaced / interlaced is accepted; anything else is fatal.
void VIS2_Get_Dominant_Motion_Select(const PyramidLevel *current, const PyramidLevel *previous,
                                     const Vect2f *estimate, MotionSums *out);
void VIS2_Get_Dominant_Motion_Select_withIndicator(const PyramidLevel *current,
                                                   const PyramidLevel *previous,
                                                   const Vect2f *estimate, MotionSums *out,
                                                   QualityIndicator *indicator);

#ifdef __cplusplus
}
#endif
