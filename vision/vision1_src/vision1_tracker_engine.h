#pragma once

#include <stdint.h>

#include "motion/attitude.h"
#include "vision1_src/vision1_records.h"

#ifdef __cplusplus
extern "C" {
#endif

// The older tracker engine: a caller-driven frame loop over one gang family.
// Per frame: fill `picture`, vision1_reduce_pictures, prepare_tracking for each blockline from
// 0, compute once, then vision1_switch_pointers.

// Installs the hybridco family.
void vision1_tracker_engine_init(Vision1TrackerEngine *engine);
// Focal, centre, zeroed histories, the family's gangs; returns what initGangs returns.
int32_t vision1_tracker_engine_config(Vision1TrackerEngine *engine);
// Hands one blockline (8 half-picture rows) to the prepare operation of every resetting gang.
void vision1_tracker_engine_prepare_tracking(Vision1TrackerEngine *engine, int32_t blockLine);
// One frame: histories, tracking (or reset mode), estimate, replacement, history shift.
int32_t vision1_tracker_engine_compute(Vision1TrackerEngine *engine, Vision1Result *result,
                                       const AttitudeEntry *attitude);
// The estimate of the chosen trackers into `result` and screenTranslation.
void vision1_tracker_engine_estimate_translation(Vision1TrackerEngine *engine,
                                                 Vision1Result *result);
void vision1_tracker_engine_reinit_tracking(Vision1TrackerEngine *engine);
void vision1_tracker_engine_release(Vision1TrackerEngine *engine);

#ifdef __cplusplus
}
#endif
