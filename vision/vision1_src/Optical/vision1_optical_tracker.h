#pragma once

#include <stdint.h>

#include "vision1_src/vision1_records.h"

#ifdef __cplusplus
extern "C" {
#endif

// Optical gang: the dominant motion of the whole picture, coarse to fine over the half,
// quarter and eighth pictures, carried by one tracker whose slot 0 - slot 1 is the flow.

typedef struct Vision1OpticalTracker {
    Vision1TrackerHead head;
    int32_t index;
    Vision1Gang *gang;
    int32_t cell[4]; // x min, x max, y min, y max
} Vision1OpticalTracker;

typedef struct Vision1MotionLevel {
    Vision1Picture *current;
    Vision1Picture *previous;
} Vision1MotionLevel;

typedef struct Vision1MotionSums {
    int32_t sxx, sxy, syy, sxt, syt;
    int32_t shiftX, shiftY; // integer shift applied to the previous picture
    int32_t count;          // strong-gradient pixels summed
} Vision1MotionSums;

enum { VISION1_LEVEL_FULL, VISION1_LEVEL_HALF, VISION1_LEVEL_QUARTER, VISION1_LEVEL_EIGHTH };

typedef struct Vision1OpticalGangState {
    int32_t columns, rows, trackerCount;
    Vision1Picture *fullPicture, *halfPicture;
    Vision1Picture currentQuarter, currentEighth;
    Vision1Picture *previousFullPicture, *previousHalfPicture;
    Vision1Picture previousQuarter, previousEighth;
    Vision1MotionLevel levels[4];
    Vision1MotionSums sums[4];
    float levelFlow[3][2]; // eighth, quarter, half
    float lastFlow[2];     // full-resolution pixels
    float filteredFlow[2];
} Vision1OpticalGangState;

static inline Vision1OpticalGangState *vision1_optical_state(const Vision1Gang *gang)
{
    return (Vision1OpticalGangState *)gang->state;
}
static inline Vision1OpticalTracker *vision1_optical_trackers(const Vision1Gang *gang)
{
    return (Vision1OpticalTracker *)gang->trackers;
}

int32_t vision1_init_optical_tracker_gang(Vision1TrackerEngine *engine, Vision1Gang *gang);
int32_t vision1_init_optical_tracker(Vision1OpticalGangState *state,
                                     Vision1OpticalTracker *tracker);
int32_t vision1_blockline_prepare_pictures(Vision1TrackerEngine *engine, Vision1Gang *gang,
                                           int32_t blockLine);
int32_t vision1_blockline_prepare_old_pictures(Vision1TrackerEngine *engine, Vision1Gang *gang,
                                               int32_t blockLine);
void vision1_picture_correct_vignetting(Vision1Picture *picture, const float *gains,
                                        int32_t blockLine, int32_t lines);
void vision1_get_dominant_motion(const Vision1MotionLevel *level, const float predicted[2],
                                 Vision1MotionSums *sums);
// 1 when a correction within 2 pixels was solved; flow = shift (+ correction).
int32_t vision1_solve_motion_params(const Vision1MotionSums *sums, float flow[2]);
int32_t vision1_update_optical_tracker_gang(Vision1TrackerEngine *engine, Vision1Gang *gang);
int32_t vision1_replace_optical_tracker_gang(Vision1TrackerEngine *engine, Vision1Gang *gang);
int32_t vision1_replace_optical_tracker(Vision1OpticalGangState *state,
                                        Vision1OpticalTracker *tracker);
int32_t vision1_release_optical_tracker_gang(Vision1TrackerEngine *engine, Vision1Gang *gang);
// Seed of the eighth level from the last flows and the frame timing (0 after an invalid frame).
void vision1_optical_seed(const Vision1TrackerEngine *engine, const Vision1OpticalGangState *state,
                          float seed[2]);

#ifdef __cplusplus
}
#endif
