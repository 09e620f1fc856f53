#pragma once

#include <stdint.h>

#include "common/matrix33.h"
#include "common/vector.h"
#include "motion/attitude.h"
#include "motion/corner_gang.h"

#ifdef __cplusplus
extern "C" {
#endif

// Image motion turned into drone translation. An image displacement of d pixels at focal f is
// the direction change d / f; times 1000 it is millimetres for a floor 1 m away.

// out = -flow * 1000 / f (z = 0). The ring is not read.
void VIS2_Translation_getCamTranslationInCamRef(Vect3f *out, const Vect2f *flow,
                                                const AttitudeArray *ring, const float *focal);
// out = C^T c + (Rp - R) o with z = 0; `rotations` holds R (current drone-to-NED) followed by Rp
// (the previous one). The ring is not read.
void VIS2_Translation_getDroneTranslation(Vect3f *out, const Vect3f *camera,
                                          const Matrix33f *droneToCamera, const Vect3f *offset,
                                          const Matrix33f rotations[2], const AttitudeArray *ring);
// out = (flow.y, -flow.x, 0) / f scaled by the newest entry's height.
void VIS2_Translation_OF(const Vect2f *flow, const AttitudeArray *ring, const float *focal,
                         Vect3f *out);
// Back to screen pixels: out = (t.y, t.x) * f / height; (0, 0) for a zero height.
void VIS2_Translation_ConvertToScreen(const AttitudeEntry *entry, const Vect3f *translation,
                                      const float *focal, Vect2f *out);
// Hook for a translation correction: out = in.
void vision_correct_translation(const void *unused, const Vect3f *in, Vect3f *out);
// Robust translation (x, y) and scale change (z) from n trackers over their last `frames`
// frames, with the rotation of those frames removed, scaled by the newest height. No tracker
// gives (0, 0, 0).
void VIS2_Translation_IRLSf(CornerTracker *const *trackers, const void *unused, int32_t n,
                            int32_t frames, const AttitudeArray *ring, float focal, int32_t cx,
                            int32_t cy, Vect3f *out);

#ifdef __cplusplus
}
#endif
