#pragma once

#include <stdint.h>

#include "vision1_src/vision1_records.h"

#ifdef __cplusplus
extern "C" {
#endif

// Choice, in the last call of a tracking iterator, of the frame distance (subSampling) and of
// the trackers that feed the frame's estimate. Each returns 1 when a frame distance was chosen.

int32_t vision1_select_best_sub_sampling_block(Vision1TrackerEngine *engine, Vision1Gang *gang);
int32_t vision1_select_best_sub_sampling_corner(Vision1TrackerEngine *engine, Vision1Gang *gang);
// As the corner choice, but a level whose attitude moved too much is retried with a tolerance
// raised by 0.1 per attempt.
int32_t vision1_select_hybrid_best_sub_sampling_corner(Vision1TrackerEngine *engine,
                                                       Vision1Gang *gang);
int32_t vision1_select_hybridco_best_sub_sampling_corner(Vision1TrackerEngine *engine,
                                                         Vision1Gang *gang);
int32_t vision1_select_hybrid_best_sub_sampling_block(Vision1TrackerEngine *engine,
                                                      Vision1Gang *gang);
// The optical tracker when its update measured a flow; always 1.
int32_t vision1_select_best_sub_sampling_optical(Vision1TrackerEngine *engine, Vision1Gang *gang);
int32_t vision1_select_hybridco_best_sub_sampling_optical(Vision1TrackerEngine *engine,
                                                          Vision1Gang *gang);
// Golden corner trackers moving with the ordinary ones (all of them when few move); 1.
int32_t vision1_select_golden_trackers(Vision1TrackerEngine *engine, Vision1Gang *gang);
// 1 when the screen motion reaches 8 pixels per frame.
int32_t vision1_is_speed_above_threshold(const Vision1TrackerEngine *engine);
// 1 when the last optical measurement saw enough texture for corners at a low speed.
int32_t vision1_is_image_suitable(const Vision1TrackerEngine *engine, const Vision1Gang *gang);
// Every corner tracker back to its cell centre, inactive.
void vision1_deactivate_trackers(Vision1Gang *gang);

#ifdef __cplusplus
}
#endif
