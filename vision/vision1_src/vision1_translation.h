#pragma once

#include <stdint.h>

#include "vision1_src/vision1_records.h"

#ifdef __cplusplus
extern "C" {
#endif

// Camera translation of a frame from the chosen trackers, in millimetres over the frame
// distance `subSampling`: the gyro rotation is removed, then an image translation and a scale
// change about the optical centre are fitted. Results go to result->translation (the golden
// variant also to goldValid / goldTranslation).

// The golden trackers chosen for the frame.
typedef struct Vision1GoldenSet {
    int32_t count;
    Vision1TrackerHead *const *trackers;
} Vision1GoldenSet;

typedef void (*Vision1Estimator)(Vision1TrackerEngine *engine, const Vision1GoldenSet *golden,
                                 Vision1Result *result);

// Integer positions, least squares, unit focal in the projection.
void vision1_translation_LS(Vision1TrackerEngine *engine, const Vision1GoldenSet *golden,
                            Vision1Result *result);
// Sub-pixel positions, least squares, unit focal in the projection.
void vision1_translation_LSf(Vision1TrackerEngine *engine, const Vision1GoldenSet *golden,
                             Vision1Result *result);
// Integer positions, four reweighted rounds, unit focal in the projection.
void vision1_translation_IRLS(Vision1TrackerEngine *engine, const Vision1GoldenSet *golden,
                              Vision1Result *result);
// Sub-pixel positions, four reweighted rounds, used_focal in the projection.
void vision1_translation_IRLSf(Vision1TrackerEngine *engine, const Vision1GoldenSet *golden,
                               Vision1Result *result);
// vision1_translation_IRLSf, then the same fit of the golden trackers against their reference.
void vision1_translation_IRLSf_gold(Vision1TrackerEngine *engine, const Vision1GoldenSet *golden,
                                    Vision1Result *result);
// The optical tracker's flow read directly, gyro increments subtracted.
void vision1_translation_OF(Vision1TrackerEngine *engine, const Vision1GoldenSet *golden,
                            Vision1Result *result);

// used_focal = focal / divisor; returns it.
float vision1_translation_set_focal(float focal, float divisor);
// screenTranslation from the (not yet per-frame) translation: pixels per frame.
void vision1_translation_convert_to_screen(Vision1TrackerEngine *engine, Vision1Result *result);

#ifdef __cplusplus
}
#endif
