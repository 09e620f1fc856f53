#pragma once

#include <stdint.h>

#include "common/matrix33.h"
#include "common/vector.h"
#include "vision1_src/vision1_picture.h"
#include "vision1_src/vision1_records.h"

#ifdef __cplusplus
extern "C" {
#endif

// Records of the corner gang: a 5 x 4 grid of overlapping cells, one corner tracker per cell.
// Positions are full-resolution pixels unless said otherwise; detection works on the half
// picture.

enum {
    VISION1_CORNER_COLUMNS = 5,
    VISION1_CORNER_ROWS = 4,
    VISION1_CORNER_TRACKERS = 20,
    VISION1_MAX_CORNERS = 1000,
    VISION1_SEGMENTS_PER_ROW = 5,
    VISION1_PATCH_ENTRIES = 225,
};

// Neighbour slots, 3h + v with column class h (0 left, 1 same, 2 right) and row class v
// (0 below, 1 same, 2 above).
enum {
    VISION1_NEIGHBOUR_LEFT_BELOW,
    VISION1_NEIGHBOUR_LEFT,
    VISION1_NEIGHBOUR_LEFT_ABOVE,
    VISION1_NEIGHBOUR_BELOW,
    VISION1_NEIGHBOUR_SELF,
    VISION1_NEIGHBOUR_ABOVE,
    VISION1_NEIGHBOUR_RIGHT_BELOW,
    VISION1_NEIGHBOUR_RIGHT,
    VISION1_NEIGHBOUR_RIGHT_ABOVE,
    VISION1_NEIGHBOURS
};

// Inclusive column range of a row's search area.
typedef struct Vision1Segment {
    int32_t start;
    int32_t end;
} Vision1Segment;

typedef struct Vision1CornerTracker {
    Vision1TrackerHead head; // slotValid[0] = 1 while the tracker follows a corner
    int32_t index;           // cell column index % 5, row index / 5
    Vision1Gang *gang;
    int32_t cellXMin, cellXMax, cellYMin, cellYMax; // inclusive
    int32_t trackCount;
    int32_t neighbours[VISION1_NEIGHBOURS]; // -1 where the grid ends, and for self
    int32_t exclXMin, exclXMax, exclYMin, exclYMax;
    uint8_t noCorner;
    int32_t label;
    int32_t patch[VISION1_PATCH_ENTRIES]; // first 49: 7 x 7 pixels, or 3 x 3 box sums when golden
    int32_t framesSincePatch;
    int32_t score;
    int32_t patchAttempts;
    int32_t initialRadius;
    int32_t radius;
    int32_t blockLine; // 16-row band holding the bottom of the search window
    uint8_t golden;
    float goldenHeading;
    uint8_t handedOver;
    float filtX, filtY;
    float velX, velY; // pixels per frame
    int32_t predX, predY;
    int32_t foundRing;
    int32_t *scanRows; // owned: half-resolution rows scanned on re-seeding, centre row first
    int32_t scanRowCount;
    int32_t *scanSign; // negative: scan each row's corners from the right
} Vision1CornerTracker;

typedef struct Vision1CornerGangState {
    int32_t columns, rows, trackerCount;
    Vision1Picture *fullPicture;
    Vision1Picture *halfPicture;
    Vision1Picture labelMap;  // per half pixel: frameLabel corner, 256 - frameLabel none
    int32_t frameLabel;       // 1 .. 127
    Vision1Segment *segments; // 5 per row
    int32_t *segmentCounts;
    Vect2i corners[VISION1_MAX_CORNERS]; // half resolution, scan order
    int32_t cornerCount;
    int32_t *rowFirst, *rowLast; // corner index range of each half-resolution row
    int32_t goldenTrackerCount;
    int32_t goldenFrames;
    Matrix33f rotation;
    int32_t interiorScanSign, leadingScanSign, trailingScanSign;
    float heading; // radians
} Vision1CornerGangState;

static inline Vision1CornerGangState *vision1_corner_state(const Vision1Gang *gang)
{
    return (Vision1CornerGangState *)gang->state;
}
static inline Vision1CornerTracker *vision1_corner_trackers(const Vision1Gang *gang)
{
    return (Vision1CornerTracker *)gang->trackers;
}

#ifdef __cplusplus
}
#endif
