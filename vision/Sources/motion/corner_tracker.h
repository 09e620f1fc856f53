#pragma once

#include <stdint.h>

#include "common/picture.h"
#include "common/vector.h"
#include "motion/corner_gang.h"
#include "motion/predictor.h"

#ifdef __cplusplus
extern "C" {
#endif

// Per-tracker operations of the corner tracker: template capture, locking onto a corner of the
// tracker's cell, the memoised search for it in the next picture with a half-pixel refinement,
// the cell check with its hand-over, and unlocking. Pictures are interlaced; the 7 x 7 patch of
// (x, y) covers columns x - 3 .. x + 3 and rows y - 3 .. y + 3, row by row.

// Search distances by offset from the search centre (+25 on both axes), -1 = not computed;
// process-wide, cleared by every search.
extern int32_t distanceMemo[53][53];

// Copies the 7 x 7 patch; mid-range (min + max) >> 1 and range max - min.
void VIS2_Vision_Copy(const PyramidLevel *picture, int32_t *out, Vect2i position, int32_t *midRange,
                      int32_t *range);
// Template capture with a contrast test and, for the first eight candidates passing it, a
// structure test that refuses edges. 1 accepted, 0 rejected (the template is overwritten).
int32_t VIS2_Copy_Patch(const PyramidLevel *picture, int32_t *templ, Vect2i position,
                        int32_t *attempts);
// 1 when a locked neighbour's position is within Chebyshev distance 3.
int32_t VIS2_Tracker_isPositionExcluded(const CornerTracker *tracker, Vect2i position);
// Locks an idle tracker onto the first acceptable corner of its cell: 1, or 0 when none.
int32_t VIS2_Tracker_Init_Corner(CornerTracker *tracker, const TrackWindow *cell,
                                 const CornerList *list, const PyramidLevel *picture);
// One tracking step from the prediction in positions[0]: 1 found (positions[0], subpixel[0] and
// bestSad updated), 0 lost.
int32_t VIS2_CornerTracker_CornerSearch(CornerTracker *tracker, const PositionPredictor *predictor,
                                        const CornerList *list, const PyramidLevel *picture);
// Half-pixel refinement of an integer match: the smallest of the given distance and the eight
// half-pixel distances (the first on equality), with its offset. Reads the 9 x 9 block around.
void VIS2_Corner_Search_Subpixel(const PyramidLevel *picture, const int32_t *templ, Vect2i position,
                                 int32_t *distance, Vect2f *offset);
// 1 inside the cell; otherwise hands the tracker to the free neighbour of the cell it moved
// towards (or loses it) and returns 0.
int32_t VIS2_Tracker_Verify_Position(CornerTracker *tracker, PositionPredictor *predictor,
                                     const TrackWindow *cell, CornerTracker *trackers,
                                     PositionPredictor *predictors);
// locked, history[0..2] and matchCount to 0; positions and templates stay.
void VIS2_Unlock_Tracker(CornerTracker *tracker);
// Sum of absolute differences between a 7 x 7 template and the position's patch.
int32_t VIS2_sad(const PyramidLevel *picture, const int32_t *templ, Vect2i position);
// The distance of the search: VIS2_sad.
int32_t VIS2_dist(const PyramidLevel *picture, const int32_t *templ, Vect2i position);
// Differing bits (0 to 32).
uint32_t VIS2_Nb_bits_different(uint32_t a, uint32_t b);
// Differing bits per byte, one count in each result byte.
uint32_t VIS2_Nb_bits_differents_8(uint32_t a, uint32_t b);

#ifdef __cplusplus
}
#endif
