#pragma once

#include <stdint.h>

#include "common/picture.h"
#include "motion/attitude.h"
#include "motion/corner_gang.h"
#include "motion/predictor.h"

#ifdef __cplusplus
extern "C" {
#endif

// The motion engine's corner-tracking path. A caller reduces the frame into levels 1 and 2 of
// the gang's pyramid, then per frame: Precompute, Track, Replace, corner_tracking_select_frames
// and VIS2_Translation_IRLSf on the selection, and SwitchAlgorithm to decide when to go back to
// optical flow.

// Finds the corners of level 2 into the level-2 list.
int32_t VIS2_CornerTracking_Precompute(CornerTrackerGang *gang);
// One search on level 1 for every locked tracker, from its predicted position.
void VIS2_CornerTracking_Track(CornerTrackerGang *gang);
// Checks the locked trackers against their cells, re-initialises the others, updates the
// predictors.
void VIS2_CornerTracking_Replace(CornerTrackerGang *gang);
// 1 to return to optical flow: after the countdown, a flow of 8 pixels or more, or fewer than
// four locked trackers.
int32_t VIS2_CornerTracking_SwitchAlgorithm(CornerTrackerGang *gang);
void VIS2_CornerTracking_UnlockAllTrackers(CornerTrackerGang *gang);
// Refreshes the templates of the locked trackers from the picture.
void VIS2_CornerTracking_ForceUpdate(CornerTrackerGang *gang, const PyramidLevel *picture);
// The deepest history (1 to 4 frames) over which the trackers' displacements stay consistent and
// the attitude changed little, and the trackers consistent over it: 1 with a selection (out
// arrays of room for trackerCount), 0 with count 0.
int32_t corner_tracking_select_frames(CornerTrackerGang *gang, const AttitudeArray *ring,
                                      CornerTracker **trackers, PositionPredictor **predictors,
                                      int32_t *count, int32_t *depth);

#ifdef __cplusplus
}
#endif
