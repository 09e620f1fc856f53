/*
 * Keeps a picture row's segments sorted, disjoint and within a fixed count as new ones arrive. The
 * classifier places one segment relative to another, and the list insertion uses its answer to
 * copy, insert or absorb. The result is built in a local buffer with one spare entry and copied
 * back, so the incoming list must be sorted, disjoint and no longer than VISION1_SEGMENTS_PER_ROW.
 */
#include "vision1_src/Corner/corner_segments.h"

int32_t vision1_fuse_image_segments(Vision1Segment a, Vision1Segment b)
{
    // Ends are inclusive: 0-5 and 5-9 overlap, while 0-5 and 6-9 stay apart.
    if (b.start > a.end)
        return VISION1_SEGMENT_RIGHT;
    if (b.end < a.start)
        return VISION1_SEGMENT_LEFT;
    if (b.start >= a.start)
        return a.end < b.end ? VISION1_SEGMENT_OVERLAP_END : VISION1_SEGMENT_INSIDE;
    return a.end > b.end ? VISION1_SEGMENT_OVERLAP_START : VISION1_SEGMENT_CONTAINS;
}

// Adding 4-11 to the list 0-5, 10-15 absorbs both and leaves 0-15.
int32_t vision1_fuse_segment_with_list(Vision1Segment *list, Vision1Segment s, int32_t count)
{
    Vision1Segment out[VISION1_SEGMENTS_PER_ROW + 1];
    int32_t n = 0, at = -1;
    for (int32_t k = 0; k < count; k++) {
        const int32_t relation = vision1_fuse_image_segments(list[k], s);
        if (relation == VISION1_SEGMENT_RIGHT) {
            out[n++] = list[k];
        } else if (relation == VISION1_SEGMENT_LEFT) {
            if (at < 0) {
                at = n;
                out[n++] = s;
            }
            out[n++] = list[k];
        } else {
            // Overlapping segments are absorbed into the new one.
            if (list[k].start < s.start)
                s.start = list[k].start;
            if (list[k].end > s.end)
                s.end = list[k].end;
        }
    }
    if (at < 0) {
        at = n;
        out[n++] = s;
    } else {
        out[at] = s;
    }
    if (n > VISION1_SEGMENTS_PER_ROW) {
        // Too many disjoint segments: join the new one with the nearer of its neighbours.
        const int32_t leftGap = at > 0 ? s.start - out[at - 1].end : -1;
        const int32_t rightGap = at + 1 < n ? out[at + 1].start - s.end : -1;
        const int32_t other =
            rightGap < 0 || (leftGap >= 0 && leftGap <= rightGap) ? at - 1 : at + 1;
        const int32_t lo = other < at ? other : at;
        out[lo] = {out[lo].start, out[lo + 1].end};
        for (int32_t k = lo + 1; k + 1 < n; k++)
            out[k] = out[k + 1];
        n--;
    }
    for (int32_t k = 0; k < n; k++)
        list[k] = out[k];
    return n;
}
