#pragma once

#include <stdint.h>

#include "vision1_src/vision1_picture.h"

#ifdef __cplusplus
extern "C" {
#endif

// Roundel detector of the older generation: a disc of a centre colour inside a ring of a second
// colour, on a bright colourless background, in a planar YUV 4:2:0 picture.

enum {
    ROUNDEL_MAX_HYPOTHESES = 150,
    ROUNDEL_MAX_ROUNDELS = 10,
};

typedef struct RoundelPoint {
    int32_t x;
    int32_t y;
} RoundelPoint;

typedef struct RoundelExtent {
    int32_t a; // thousandths of the picture height
    int32_t b; // thousandths of the picture width
} RoundelExtent;

typedef struct RoundelDirection {
    float degrees; // dominant edge line in [-90, 90], or 360.0 when none was found
    int32_t spare[2];
} RoundelDirection;

// Caller-allocated; the detector reads width, height, pixels, uPixels and vPixels of the picture
// (chroma planes of (width / 2) x (height / 2) samples, stride width / 2).
typedef struct RoundelEngine {
    Vision1Picture picture;
    int32_t roundelCount;
    RoundelPoint roundelCenter[ROUNDEL_MAX_ROUNDELS]; // thousandths of the width and height
    RoundelExtent roundelSize[ROUNDEL_MAX_ROUNDELS];
    RoundelDirection roundelDirection[ROUNDEL_MAX_ROUNDELS];
} RoundelEngine;

// A candidate in half-resolution coordinates.
typedef struct RoundelHypothesis {
    int32_t left; // extent of the centre colour seen so far
    int32_t right;
    int32_t rightBackground; // background columns found on the row that created it
    int32_t leftBackground;
    int32_t firstRow;
    int32_t lastRow;
} RoundelHypothesis;

// Rebuilt by every detection: one detection at a time per process.
extern RoundelHypothesis HYPS[ROUNDEL_MAX_HYPOTHESES];
extern int32_t n_hyps;

// 1 when the three planes are set; after the first success it answers 1 without looking.
int32_t VIS1_CocardeEngine_init(RoundelEngine *engine);
// Fills roundelCount, roundelCenter, roundelSize and, when withDirection is 1, roundelDirection;
// nothing happens when a plane is missing. At most 150 hypotheses and 10 roundels are kept.
void VIS1_CocardeEngine_detect(RoundelEngine *engine, int32_t withDirection);
// Angle in degrees of the dominant straight edges around the hypothesis, or 360.0.
float cocarde_direction(const RoundelEngine *engine, const RoundelHypothesis *hypothesis);

#ifdef __cplusplus
}
#endif
