#pragma once

#include <stdint.h>

#include "common/picture.h"
#include "common/pyramid.h"
#include "common/vector.h"
#include "motion/predictor.h"

#ifdef __cplusplus
extern "C" {
#endif

// The corner tracker: up to twenty trackers, one per cell of a 5 x 4 grid, each following one
// floor corner found by a segment test on a 16-pixel ring. Pictures are interlaced.

enum {
    VIS2_CORNER_LIST_SIZE = 2000,    // corners per list
    VIS2_CORNER_LIST_ROWS = 641,     // rows of the row index, so of the searched picture
    VIS2_POSITION_TABLE_SIZE = 2401, // 49 x 49: every position within radius 24
    VIS2_RING_COUNT = 52,
};

typedef struct CornerTrackerGang CornerTrackerGang;
typedef struct MotionEngine MotionEngine;

// Corners of one picture in raster order with a per-row index into them.
typedef struct CornerList {
    int32_t level;
    Vect2i corners[VIS2_CORNER_LIST_SIZE];
    int32_t count;
    int32_t rowFirst[VIS2_CORNER_LIST_ROWS]; // index of the row's first corner
    int32_t rowLast[VIS2_CORNER_LIST_ROWS];  // of its last; below rowFirst when the row has none
} CornerList;

typedef struct CornerLists {
    int32_t trackerCount;
    CornerList levelLists[4]; // one per pyramid level
} CornerLists;

typedef struct CornerTracker {
    Vect2i positions[5]; // [0] current (prediction before a search, match after), then older
    Vect2f subpixel[5];  // sub-pixel match positions, newest first
    uint8_t locked;      // 1 while following a corner
    uint8_t history[4];  // outcome of the last searches, newest first, 1 = found
    int32_t index;       // in the gang
    CornerTrackerGang *gang;
    int32_t matchCount; // successful searches since the last unlock
    int32_t level;      // pyramid level of the last match or initialisation
    int32_t templ[49];  // 7 x 7 luma template centred on the corner
    int32_t bigTemplate[196];
    int32_t bestSad;
    uint8_t seedPrediction; // the predicted position is the first search candidate
    int32_t patchAttempts;
    int32_t neighbours[9]; // trackers of the 3 x 3 neighbouring cells (3 c + r), -1 for none
} CornerTracker;

typedef struct CornerTrackerGang {
    CornerTracker *trackers;
    CornerLists *lists;
    PositionPredictor *predictors; // one per tracker
    PyramidLevel pyramid[VIS2_PYRAMID_LEVELS];
    Vect2f lastFlow;
    int32_t switchCountdown;
} CornerTrackerGang;

// Inclusive bounds.
typedef struct TrackWindow {
    int32_t xmin;
    int32_t xmax;
    int32_t ymin;
    int32_t ymax;
} TrackWindow;

// Process-wide scratch of the position queries: one query at a time in the whole process.
extern Vect2i spos[VIS2_POSITION_TABLE_SIZE];
extern Vect2i spos_tmp[VIS2_POSITION_TABLE_SIZE];
extern Vect2i spos_bayesian[VIS2_POSITION_TABLE_SIZE];
extern int32_t NL[VIS2_RING_COUNT];
extern int32_t *L[VIS2_RING_COUNT];

// Builds the gang over the engine's picture. Returns 1.
int32_t VIS2_CornerTracker_Gang_Init(CornerTrackerGang *gang, const MotionEngine *engine);
// Releases what the gang owns. Returns 1.
int32_t VIS2_CornerTracker_Gang_Free(CornerTrackerGang *gang);

// The tracker's grid cell (neighbouring cells share their border column and row).
void VIS2_Tracker_Get_Initial_Life_Window(const CornerTracker *tracker, TrackWindow *window,
                                          int32_t width, int32_t height);
// A 49 x 49 window centred on the tracker's cell; returns its clamped xmin.
int32_t VIS2_Get_Initial_SearchWindow(const CornerTracker *tracker, TrackWindow *window,
                                      int32_t width, int32_t height);

// Segment test; the point must lie at least 2 pixels inside the picture. 1 for a corner.
int32_t VIS2_Corner_isCorner(const PyramidLevel *picture, Vect2i point);
// Finds the corners of the whole picture and indexes them by row. Returns 1.
int32_t VIS2_Corner_Search(CornerList *list, const PyramidLevel *picture);
// The same spread over 15 calls for a picture of 60 rows: 0 restarts, 1 to 14 scan four rows.
int32_t VIS2_Corner_Search_Blockline(CornerList *list, const PyramidLevel *picture,
                                     int32_t blockLine);

// Appends to spos at *count the candidate positions of level `level` inside the window, bottom
// row first; a list one level coarser gives four positions per corner.
void VIS2_Get_Positions(const CornerList *list, const TrackWindow *window, int32_t level,
                        int32_t *count);
// Merges the *count positions already in spos with those of the window and leaves them in spos
// ordered by ring distance from the centre (stable within a ring), dropping rings of 24 or more.
void VIS2_Get_Ordered_Positions(const CornerList *list, Vect2i centre, const TrackWindow *window,
                                int32_t level, int32_t *count);

#ifdef __cplusplus
}
#endif
