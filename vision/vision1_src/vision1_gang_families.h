#pragma once

#include <stdint.h>

#include "vision1_src/vision1_records.h"

#ifdef __cplusplus
extern "C" {
#endif

// The five gang families of the tracker engine. Each keeps its gangs and counters as module
// state (one engine per family per process); every iterator yields its gangs in turn, then
// NULL, and must be run to its NULL within each engine step.

int32_t vision1_init_block_gang(Vision1TrackerEngine *engine);
int32_t vision1_release_block_gang(Vision1TrackerEngine *engine);
Vision1Gang *vision1_select_next_block_gang_for_resetting(Vision1TrackerEngine *engine);
Vision1Gang *vision1_select_next_block_gang_for_tracking(Vision1TrackerEngine *engine);
Vision1Gang *vision1_select_next_block_gang_for_replacing(Vision1TrackerEngine *engine);

int32_t vision1_init_corner_gang(Vision1TrackerEngine *engine);
int32_t vision1_release_corner_gang(Vision1TrackerEngine *engine);
Vision1Gang *vision1_select_next_corner_gang_for_resetting(Vision1TrackerEngine *engine);
Vision1Gang *vision1_select_next_corner_gang_for_tracking(Vision1TrackerEngine *engine);
Vision1Gang *vision1_select_next_corner_gang_for_replacing(Vision1TrackerEngine *engine);

// Corner gang (0) and block gang (1).
int32_t vision1_init_hybrid_gang(Vision1TrackerEngine *engine);
int32_t vision1_release_hybrid_gang(Vision1TrackerEngine *engine);
Vision1Gang *vision1_select_next_hybrid_gang_for_resetting(Vision1TrackerEngine *engine);
Vision1Gang *vision1_select_next_hybrid_gang_for_tracking(Vision1TrackerEngine *engine);
Vision1Gang *vision1_select_next_hybrid_gang_for_replacing(Vision1TrackerEngine *engine);

// Corner gang (0) and optical gang (1), switched by the scheduler below.
int32_t vision1_init_hybridco_gang(Vision1TrackerEngine *engine);
int32_t vision1_release_hybridco_gang(Vision1TrackerEngine *engine);
Vision1Gang *vision1_select_next_hybridco_gang_for_resetting(Vision1TrackerEngine *engine);
Vision1Gang *vision1_select_next_hybridco_gang_for_tracking(Vision1TrackerEngine *engine);
Vision1Gang *vision1_select_next_hybridco_gang_for_replacing(Vision1TrackerEngine *engine);

int32_t vision1_init_optical_gang(Vision1TrackerEngine *engine);
int32_t vision1_release_optical_gang(Vision1TrackerEngine *engine);
Vision1Gang *vision1_select_next_optical_gang_for_resetting(Vision1TrackerEngine *engine);
Vision1Gang *vision1_select_next_optical_gang_for_tracking(Vision1TrackerEngine *engine);
Vision1Gang *vision1_select_next_optical_gang_for_replacing(Vision1TrackerEngine *engine);

enum { VISION1_HYBRIDCO_CORNER = 0, VISION1_HYBRIDCO_OPTICAL = 1 };

// The hybridco family's module state.
typedef struct Vision1HybridcoState {
    int32_t index;
    Vision1Gang gangs[2];
    int32_t opticalWanted;
    int32_t activeGang;
    int32_t holdFrames; // frames before the next switch is allowed
    float filteredMotion[2];
} Vision1HybridcoState;

Vision1HybridcoState *vision1_hybridco_state(void);

#ifdef __cplusplus
}
#endif
