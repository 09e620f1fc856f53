#pragma once

#include <stdint.h>

#include "common/vector.h"

#ifdef __cplusplus
extern "C" {
#endif

// First-order (alpha-beta) filter of one corner tracker: where its corner should be in the
// next frame and how far around it to search.
typedef struct PositionPredictor {
    Vect2i predicted;        // integer position proposed for the next search
    Vect2f filtered;         // filtered position
    Vect2f velocity;         // filtered velocity, pixels per frame
    int32_t searchRadius;    // pixels, at most 24
    int32_t recentErrors[4]; // last four prediction errors, newest first
    float meanError;         // running mean of recentErrors
    int32_t bounds[4];       // usable positions: x min, x max, y min, y max
} PositionPredictor;

// Stores the bounds and restarts the error history at 2, 2, 2, 2 with a mean of 8.
void VIS2_Predictor_Config(PositionPredictor *predictor, int32_t xmin, int32_t xmax, int32_t ymin,
                           int32_t ymax);
// Restarts the filter at a position: no velocity, full search radius, errors of 8.
void VIS2_Predictor_Init(PositionPredictor *predictor, Vect2i position);
// One filter step with the measured position and the one measured a frame earlier.
void VIS2_Predictor_Update(PositionPredictor *predictor, Vect2i measured, Vect2i previous);

#ifdef __cplusplus
}
#endif
