#pragma once

#include <stdint.h>

#include "vision1_src/Corner/corner_records.h"

#ifdef __cplusplus
extern "C" {
#endif

// Relation of segment b to segment a.
enum {
    VISION1_SEGMENT_LEFT = 1,        // b wholly left of a
    VISION1_SEGMENT_RIGHT = 2,       // b wholly right of a
    VISION1_SEGMENT_OVERLAP_END = 3, // b overlaps a's right end
    VISION1_SEGMENT_OVERLAP_START = 4,
    VISION1_SEGMENT_INSIDE = 5,
    VISION1_SEGMENT_CONTAINS = 6,
};

int32_t vision1_fuse_image_segments(Vision1Segment a, Vision1Segment b);
// Adds a segment to a row's sorted list of disjoint segments, merging the ones it overlaps;
// when the list would exceed VISION1_SEGMENTS_PER_ROW, the new segment merges with its
// nearest neighbour instead. Returns the new count.
int32_t vision1_fuse_segment_with_list(Vision1Segment *list, Vision1Segment segment, int32_t count);

#ifdef __cplusplus
}
#endif
