#pragma once

#include <stdint.h>

#include "common/matrix33.h"
#include "common/pyramid2.h"
#include "common/vector.h"
#include "motion/attitude.h"
#include "motion/motion_records.h"

#ifdef __cplusplus
extern "C" {
#endif

// Coarse-to-fine dominant translation between the derotated previous frame and the current
// one, over pyramid levels 3, 2 and 1. Each level's estimate is in pixels of the next coarser
// level; each solution in pixels of its own.

enum { VIS2_OF_LEVELS = 4, VIS2_OF_ZONES = 25 };

// Squared norm, in each level's pixels, of a motion of 5 full-resolution pixels.
extern const float OF_MIN_NORM[VIS2_OF_LEVELS];

// One of the 5 x 5 zones of the zone variants (level index as in the gang; 0 unused).
typedef struct OpticalZone {
    Extents extents[VIS2_OF_LEVELS];
    MotionSums sums[VIS2_OF_LEVELS];
    Vect2f levelMotion[VIS2_OF_LEVELS];
    Vect2f safeMotion;
    uint8_t tracked;
} OpticalZone;

typedef struct OpticalTrackerGang {
    Pyramid2 current;   // 4 levels; level 0 shares the caller's frame or holds a planar copy
    Pyramid2 previous;  // the previous frame, same configuration
    Pyramid2 rectified; // 3 planar levels, level 0 the derotated previous level 1
    Extents extents[VIS2_OF_LEVELS]; // valid region of rectified per camera level (0 unused)
    Matrix33f droneToNed;
    Matrix33f droneToNedPrevious; // must follow droneToNed: the translation reads the pair
    Matrix33f frameRotation;      // camera-frame rotation over the last frame interval
    Matrix33f droneToCamera;
    Vect3f cameraOffset;
    Extents searchExtents[VIS2_OF_LEVELS]; // extents shifted by the running estimate
    MotionSums sums[VIS2_OF_LEVELS];
    Vect2f levelMotion[VIS2_OF_LEVELS]; // 0: final, full-resolution pixels; 1..3: per level
    Vect2f safeMotion;                  // slowly adapted fallback, full-resolution pixels
    uint8_t tracked;
    QualityIndicator indicator;
    Vect2f lastValidFlow;
    OpticalZone zones[VIS2_OF_ZONES];
    int32_t switchCountdown;
} OpticalTrackerGang;

// Builds the three pyramids (`sizing` gives the level heights of the row arrays; `unused` is
// not read) and the row arrays of every extents record. Returns 1.
int32_t VIS2_OpticalTracker_Gang_Init(OpticalTrackerGang *gang, int32_t width, int32_t height,
                                      const Pyramid2 *sizing, const Pyramid2 *unused,
                                      uint8_t share);
// Frees the pyramids and the row arrays. Returns 1.
int32_t VIS2_OpticalTracker_Gang_Free(OpticalTrackerGang *gang);
// Per-frame hook. Returns 1.
int32_t VIS2_OpticalTracker_Update_Gang(OpticalTrackerGang *gang);

// Estimate handed to level 3 (in level-4 pixels): the mean of the last and the safe motion
// scaled by the ratio of the frame intervals, limited to norm `limit`; (0, 0) after a failure.
void VIS2_of_InitialEstimate(uint8_t lastResult, const Vect2f *lastMotion, Vect2f *out, float limit,
                             const Vect2f *safeMotion, const AttitudeArray *ring);
// Halves the extents to the next coarser level (row `last` is not written).
void VIS2_Reduce_extents(const Extents *src, Extents *dst);
// Shrinks the extents by one pixel and by the displacement round(2 * estimate).
void VIS2_Translate_extents(const Extents *src, Extents *dst, const Vect2f *estimate);
// 2 x 2 solve of the sums; 0 with out = (sx, sy) when too few samples, badly conditioned or a
// correction above 2 pixels.
int32_t VIS2_Solve_Motion_Params(const MotionSums *sums, Vect2f *out);
// The same without the conditioning test; the determinant goes to the indicator.
int32_t VIS2_Solve_Motion_Params_withIndicator(const MotionSums *sums, Vect2f *out,
                                               QualityIndicator *indicator);
// Level-3 acceptance: a solution not against the initial estimate, else the estimate scaled.
void vision_dot_test(int32_t result, Vect2f *estimate, const Vect2f *initial,
                     const Vect2f *solution, int32_t scale);
// Levels 2 and 1: a solution, unless it is fast (squared norm above `limit`) and against the
// safe motion, which then replaces it; a failure falls back to the initial estimate scaled.
void vision_of_test(int32_t result, Vect2f *estimate, const Vect2f *initial, const Vect2f *solution,
                    float limit, const Vect2f *safeMotion, int32_t scale);
// Takes a slow tracked motion as the safe motion, else lets the safe motion drift towards it.
void VIS2_UpdateSafeMotion(int32_t result, const Vect2f *motion, float limit, Vect2f *safeMotion);

// The engine's measurement. Leaves the frame's motion in levelMotion[0]; 1 tracked.
int32_t VIS2_OpticalFlow_Track_over_extents(OpticalTrackerGang *gang, const AttitudeArray *ring);
// Whole interlaced pictures, without derotation.
int32_t VIS2_OpticalFlow_Track(OpticalTrackerGang *gang, const AttitudeArray *ring);
// Zone split of the extents: zone row outer, column inner.
void VIS2_Get_Extents_PerZone(int32_t width, int32_t height, const Extents *src,
                              Extents zones[VIS2_OF_ZONES]);
// One zone of that split; source and destination may be the same record.
void VIS2_Get_Extents_PerZoneIndex(int32_t width, int32_t height, const Extents *src, Extents *dst,
                                   int32_t zoneRow, int32_t zoneColumn);
// The engine's measurement with the sums of each level gathered zone by zone.
int32_t VIS2_OpticalFlow_Track_over_extents_PerZone(OpticalTrackerGang *gang,
                                                    const AttitudeArray *ring);
// 25 independent zone trackers; nonzero when any zone tracked.
int32_t VIS2_OpticalFlow_Track_over_extents_SolvePerZone(OpticalTrackerGang *gang,
                                                         const AttitudeArray *ring);

// The quality indicator measures nothing: 0 at creation, 0.5 once processed.
void VIS2_OF_quality_indicator_create(QualityIndicator *indicator, int32_t width, int32_t height);
void VIS2_OF_quality_indicator_process(QualityIndicator *indicator);
void VIS2_OF_quality_indicator_init(QualityIndicator *indicator);
void VIS2_OF_quality_indicator_getLuma(QualityIndicator *indicator);
void VIS2_OF_quality_indicator_getGradient(QualityIndicator *indicator);
void VIS2_OF_quality_indicator_getDeterminant(QualityIndicator *indicator, float determinant);
void VIS2_OF_quality_indicator_getSpeed(QualityIndicator *indicator, const Vect3f *speed);

#ifdef __cplusplus
}
#endif
