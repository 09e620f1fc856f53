#pragma once

#include <stdint.h>

#include "common/picture.h"
#include "common/vector.h"
#include "motion/attitude.h"
#include "motion/corner_gang.h"
#include "motion/optical_tracker.h"

#ifdef __cplusplus
extern "C" {
#endif

// The motion engine: for every frame of the downward camera, the image motion of the floor
// with the gyroscopes' rotation removed, and the ground-motion rate it gives.
//
// Caller, once: the attitude ring, the fields marked "caller", VIS2_Init_MotionEngine. Per
// frame: point picture's y, u, v at the frame, VIS2_Attitude_MoveIndex and fill the entry,
// VIS2_Motion_Compute, read speed, valid and quality. speed / 1000 times the height above a flat
// floor (m) is the ground velocity along the drone's x and y axes (m/s).

enum {
    ALGO_CORNER_TRACKING = 1,
    ALGO_OPTICAL_FLOW = 2,
};

typedef struct MotionEngineState {
    CornerTrackerGang corner;
    OpticalTrackerGang optical;
    uint8_t hasPrevious; // a frame was processed since init (a planar level 0 is never NULL)
} MotionEngineState;

// Shared field by field with the flight program; the layout is fixed.
typedef struct MotionEngine {
    PyramidLevel picture;     // caller: sizes once, planes every frame; format set by init
    uint8_t shareFrame;       // caller: 1 = level 0 uses the interlaced frame in place
    AttitudeArray *attitudes; // caller; owned by the caller
    float focal;              // caller: full-resolution pixels
    int32_t cx;               // caller: optical centre, full-resolution pixels
    int32_t cy;
    Vect3f translation;       // engine: frame-to-frame image motion, full-resolution pixels
    Vect3f speed;             // engine: ground-motion rate, thousandths of f-normalised units per s
    uint8_t valid;            // engine: 1 when speed holds a checked measurement of this frame
    float quality;            // engine: 0.5 for a valid frame, else 0
    int32_t frameAlgorithm;   // engine: algorithm of this frame
    uint8_t debugDisplay;     // caller: nonzero draws the flow into the caller's frame
    int32_t nextAlgorithm;    // engine: algorithm requested for the next frame
    MotionEngineState *state; // engine: NULL after VIS2_Free_MotionEngine
} MotionEngine;

// Checks the camera parameters (fatal when one is 0), builds the state, zeroes the outputs.
// Returns 1.
int32_t VIS2_Init_MotionEngine(MotionEngine *engine);
// Processes the frame in picture with the newest attitude entry.
void VIS2_Motion_Compute(MotionEngine *engine);
// Releases the state (not the attitude ring) and sets it to NULL.
void VIS2_Free_MotionEngine(MotionEngine *engine);

// 1 when the flow has been slow over a well-textured floor long enough to hand over to corner
// tracking; counts its countdown down on every call.
int32_t VIS2_OpticalFlow_SwitchAlgorithm(OpticalTrackerGang *gang);
// Per-frame hook.
void VIS2_OpticalFlow_Precompute(OpticalTrackerGang *gang);

#ifdef __cplusplus
}
#endif
