#pragma once

#include <stdint.h>

#include "vision1_src/Corner/corner_records.h"

#ifdef __cplusplus
extern "C" {
#endif

// The corner gang's operations. Per frame the engine calls prepare
// (vision1_blockline_corner_search) for block lines 0..8, then update, then replace.

// Builds the gang state and the 20 trackers over the engine's currentFull / currentHalf.
int32_t vision1_init_corner_tracker_gang(Vision1TrackerEngine *engine, Vision1Gang *gang);
// Cell geometry, start position, scan rows and neighbours of one tracker. Returns 1.
int32_t vision1_init_corner_tracker(Vision1CornerGangState *state, Vision1CornerTracker *tracker);
// Every tracker back to its cell centre, inactive, with an unchecked patch there. Returns 1.
int32_t vision1_reset_corner_tracker_gang(Vision1TrackerEngine *engine, Vision1Gang *gang);
int32_t vision1_reset_corner_tracker(Vision1CornerGangState *state, Vision1CornerTracker *tracker);
// Searches every active tracker at its prediction and appends the positions to "trackers_pos"
// in the working directory. Returns 1.
int32_t vision1_update_corner_tracker_gang(Vision1TrackerEngine *engine, Vision1Gang *gang);
// Hand-over, re-seeding, prediction, radius adaptation and golden ageing. Returns 0 when
// either argument is NULL, else 1.
int32_t vision1_replace_corner_tracker_gang(Vision1TrackerEngine *engine, Vision1Gang *gang);
// 0 while the tracker is inside its bounds; 1 when it left them (handing its corner to the
// neighbouring cell's tracker when that one may take it).
int32_t vision1_verif_corner_position(Vision1Gang *gang, Vision1CornerTracker *tracker);
void vision1_copy_corner_tracker_info(Vision1CornerTracker *source, Vision1CornerTracker *target);
// Prediction from the frame's gyro rotation.
int32_t vision1_init_prediction(Vision1CornerGangState *state, Vision1CornerTracker *tracker);
// Prediction from the filtered position and velocity, falling back to the rotation.
int32_t vision1_update_prediction(Vision1CornerGangState *state, Vision1CornerTracker *tracker);
int32_t vision1_release_corner_tracker_gang(Vision1TrackerEngine *engine, Vision1Gang *gang);
int32_t vision1_release_corner_tracker(Vision1CornerGangState *state,
                                       Vision1CornerTracker *tracker);

#ifdef __cplusplus
}
#endif
