#pragma once

#include <stdint.h>

#include "common/picture.h"
#include "common/vector.h"
#include "motion/attitude.h"

#ifdef __cplusplus
extern "C" {
#endif

// Records of the carpet-pattern and blue-screen engines.

enum {
    MC_MAX_PATTERNS = 9,      // patterns accepted per picture
    MC_LINE_TABLE = 320,      // samples of a window side: bounds the window to 320 pixels
    NB_POSITIONS_ALLOWED = 4, // positions of one map row
    MC_NO_PATTERN_ID = 1000,  // detectedId of a pattern rejected after its detection
};

// One map row: a tile design (quadrant colour classes, corner order of the detection) and
// where its copies lie on the carpet; a position of -1 in x or y is off the carpet.
typedef struct CarpetPattern {
    uint8_t c0, c1, c2, c3;
    Vect2i p[NB_POSITIONS_ALLOWED];
    int32_t nb; // positions set
} CarpetPattern;

// A colour class: the intersection of two half-planes of (U, V); flag 1 keeps V above the
// line a U + b, flag 0 below it.
typedef struct CarpetColor {
    int32_t flags[2];      // s0, s1
    float coefficients[4]; // a0, b0, a1, b1
} CarpetColor;

typedef struct CarpetMap {
    CarpetPattern *patterns;
    int32_t patternCount;
    float orientation; // direction of north, radians
} CarpetMap;

// A pattern of the current picture.
typedef struct DetectedPattern {
    float slope[2];      // m = -tan(angle) of the two side directions
    float angle[2];      // edge angles, radians in [-pi/2, pi/2]
    float lineOffset[4]; // two side lines of direction 1, then two of direction 2
    float side[2];       // |c0c1|, |c1c2|
    Vect2f corner[4];    // clockwise on the screen
    Vect2f center;
    uint8_t quadrantColor[4];
    uint16_t mapRow;
    uint8_t rotation;          // quadrants the map's colour order is turned against the picture's
    float headingCandidate[4]; // 1000.0 marks none
    int32_t positionIndex;     // -1 when none
    int32_t cornerRotation;    // picture corner (j + cornerRotation) mod 4 shows map corner j
    int32_t headingValid;
} DetectedPattern;

typedef struct MagicCarpetInternal {
    uint8_t initialised;
    int32_t greyU;
    int32_t greyV;
    int32_t colorCount;
    CarpetMap carpetMap;
    float **colorCoefficients; // per class {a0, b0, a1, b1}
    int32_t **colorFlags;      // per class {s0, s1}
    int32_t distanceMin;
    int32_t width;
    int32_t height;
    uint8_t *colorDistance;
    uint8_t *smoothed;
    float *direction;
    uint16_t *magnitude;
    int32_t scanX;
    int32_t scanY;
    int32_t halfWindow;
    int32_t patternSize;
    int32_t elapsed;
    int32_t lineA[MC_LINE_TABLE];
    int32_t lineB[MC_LINE_TABLE];
    int32_t lineProfile[2 * MC_LINE_TABLE - 1];
    DetectedPattern patterns[MC_MAX_PATTERNS];
    int32_t detected;
    int32_t sizeIndex;
    int32_t count;
    float patternSizes[MC_MAX_PATTERNS];
    int32_t smoothCeiling;
    int32_t color_low_threshold_L1;
    int32_t background_high_threshold_L1;
    int32_t sobelThreshold;
    int32_t smoothFloor;
} MagicCarpetInternal;

// The client's context, zeroed by the client; one per engine.
typedef struct DetectionEngine {
    float focal; // pixels
    int32_t cx;  // principal point, pixels
    int32_t cy;
    PyramidLevel picture; // interlaced YUV 4:2:2
    AttitudeEntry attitude;
    uint8_t attitudeValid;
    int32_t result; // patterns used for the position, 0 for none
    Vect2i detectedCenter[10];
    Vect2i detectedSize[10];
    int32_t detectedId[10];
    float position[3]; // camera in the carpet frame, map units
    float heading;     // radians
    uint32_t lastDetectionTime;
    MagicCarpetInternal *internal;
} DetectionEngine;

#ifdef __cplusplus
}
#endif
