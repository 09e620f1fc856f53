#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Valid region of a picture, row by row. Rows first .. last - 1 carry bounds; row `last` ends
// the row pairs of the gradient passes. xmin and xmax have one entry per picture row.
typedef struct Extents {
    int32_t first;
    int32_t last;
    int32_t *xmin; // first valid column of each row
    int32_t *xmax; // last valid column of each row
} Extents;

// Sums of one dominant-motion pass over the accepted samples: the 2 x 2 normal equations of the
// translation, the integer displacement (sx, sy) at which the previous picture was sampled, in
// the pixels of the pass's level, and the sample count.
typedef struct MotionSums {
    int32_t Sxx;
    int32_t Sxy;
    int32_t Syy;
    int32_t Sxt;
    int32_t Syt;
    int32_t sx;
    int32_t sy;
    int32_t n;
} MotionSums;

// Quality indicator of the optical flow; only its value is read by the motion engine.
typedef struct QualityIndicator {
    float quality;
} QualityIndicator;

#ifdef __cplusplus
}
#endif
