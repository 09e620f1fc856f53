#pragma once

#include <stdint.h>

#include "common/matrix33.h"
#include "common/vector.h"
#include "vision1_src/vision1_records.h"

#ifdef __cplusplus
extern "C" {
#endif

// Block gang: nine 15 x 15 luma templates on a 3 x 3 grid, searched by a spiral of SAD tests.

enum {
    VISION1_BLOCK_COLUMNS = 3,
    VISION1_BLOCK_ROWS = 3,
    VISION1_BLOCK_TRACKERS = 9,
    VISION1_BLOCK_SIDE = 15,
    VISION1_BLOCK_HALF = 7,
    VISION1_BLOCK_WORST_SAD = 255 * VISION1_BLOCK_SIDE * VISION1_BLOCK_SIDE,
    VISION1_BLOCK_MIN_CONTRAST = 15,
    VISION1_BLOCK_MAX_PREDICTION = 20,
    VISION1_BLOCK_MARGIN = 30, // search starts kept this far inside the picture
};

typedef struct Vision1BlockGangState {
    int32_t columns, rows, trackerCount;
    Vision1Picture *picture;
    Vision1Result *result;
    float lastSpeedSq;
    Matrix33f rotation;
} Vision1BlockGangState;

typedef struct Vision1BlockTracker {
    Vision1TrackerHead head;
    int32_t index; // grid cell, row-major
    Vision1Gang *gang;
    Vect2i reference; // grid point, where every template is cut
    Vect2i searchStart;
    int32_t templ[VISION1_BLOCK_SIDE * VISION1_BLOCK_SIDE];
    int32_t bestSad;
    int32_t contrast;
    Vect2i prediction; // components within +-20
    Vect2i displacement;
    int32_t box[4];
    uint8_t active;
    Vect2f projected;
} Vision1BlockTracker;

static inline Vision1BlockGangState *vision1_block_state(const Vision1Gang *gang)
{
    return (Vision1BlockGangState *)gang->state;
}
static inline Vision1BlockTracker *vision1_block_trackers(const Vision1Gang *gang)
{
    return (Vision1BlockTracker *)gang->trackers;
}

int32_t vision1_init_block_tracker_gang(Vision1TrackerEngine *engine, Vision1Gang *gang);
int32_t vision1_init_block_tracker(Vision1BlockGangState *state, Vision1BlockTracker *tracker);
int32_t vision1_get_block_sad(const Vision1BlockTracker *tracker, int32_t x, int32_t y,
                              const Vision1Picture *picture);
// 1 when the spiral found a match below the contrast threshold (sets displacement).
int32_t vision1_get_best_match(Vision1BlockTracker *tracker, const Vision1Picture *picture);
int32_t vision1_update_block_tracker_gang(Vision1TrackerEngine *engine, Vision1Gang *gang);
// Cuts the template at searchStart; returns its contrast.
int32_t vision1_copy_block(Vision1BlockTracker *tracker, const Vision1Picture *picture);
int32_t vision1_replace_block_tracker(Vision1BlockGangState *state, Vision1BlockTracker *tracker);
int32_t vision1_replace_block_tracker_gang(Vision1TrackerEngine *engine, Vision1Gang *gang);
int32_t vision1_reset_block_tracker(Vision1BlockGangState *state, Vision1BlockTracker *tracker);
int32_t vision1_reset_block_tracker_gang(Vision1TrackerEngine *engine, Vision1Gang *gang);
int32_t vision1_release_block_tracker(Vision1BlockGangState *state, Vision1BlockTracker *tracker);
int32_t vision1_release_block_tracker_gang(Vision1TrackerEngine *engine, Vision1Gang *gang);
// Search start of `reference + prediction` kept inside the margin of a w x h picture.
Vect2i vision1_block_clamp_start(Vect2i start, int32_t width, int32_t height);

#ifdef __cplusplus
}
#endif
