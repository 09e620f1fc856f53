#pragma once

#include <stdint.h>

#include "vision1_src/Corner/corner_records.h"

#ifdef __cplusplus
extern "C" {
#endif

// Match thresholds of the corner searches, on the scale of vision1_corner_sad.
typedef struct Vision1CornerThresholds {
    int32_t acceptance; // a refined match below it is accepted (550)
    int32_t maximum;    // an ordinary search whose best score is not below it fails (900)
    int32_t refinement; // candidates below it have their 3 x 3 neighbourhood scored (1200)
} Vision1CornerThresholds;

// Module-level, shared by every gang; changed between frames only.
extern Vision1CornerThresholds vision1_corner_thresholds;

enum {
    VISION1_SEARCH_MAX_RADIUS = 24, // the span of the score table
    VISION1_EXCLUSION = 10,         // half side of the box around a taken position
};

// Sets the three thresholds to the integer parts of scale x 550, 900 and 1200.
void vision1_update_thresholds(float scale);

// Spiral search of the tracker's patch among this frame's corners of the label map, around
// position[0]. Returns 1 when found (tracker moved), 0 when lost.
int32_t vision1_search_corner(Vision1CornerTracker *tracker, const Vision1Picture *labelMap,
                              const Vision1Picture *picture);
// Golden search among the listed corners around (predX, predY); a lost tracker stops being
// golden. Returns 1 when found.
int32_t vision1_search_gold_corner(Vision1CornerTracker *tracker, Vision1Gang *gang,
                                   const Vision1Picture *picture);
// Takes a fresh corner of the tracker's cell from the corner list, scanning the rows of
// scanRows; the reverse variant scans each row from the right. Returns 1 when acquired.
int32_t vision1_init_corner_array(Vision1CornerTracker *tracker, Vision1Gang *gang);
int32_t vision1_init_corner_rev_array(Vision1CornerTracker *tracker, Vision1Gang *gang);
// Takes the first acceptable label-map corner on a spiral around position[0]; `label` must
// be set by the caller. Returns 1 when acquired.
int32_t vision1_init_corner(Vision1CornerTracker *tracker, const Vision1Picture *labelMap,
                            const Vision1Picture *picture);
// 1 when an active or handed-over neighbour's exclusion box holds the position.
int32_t vision1_is_position_excluded(const Vision1CornerTracker *tracker, Vect2i position);
int32_t test_neighbours(Vect2i position, const Vision1CornerTracker *neighbour);

#ifdef __cplusplus
}
#endif
