#pragma once

#include <stdint.h>

#include "common/matrix33.h"
#include "common/vector.h"
#include "vision1_src/vision1_picture.h"

#ifdef __cplusplus
extern "C" {
#endif

// Records shared by the older tracker engine, its gang families, trackers and estimators.

enum {
    VISION1_MAX_TRACKERS = 100, // capacity of the selection lists and per-tracker result fields
    VISION1_HISTORY = 6, // elements 0..4: current and four earlier frames; 5: golden reference
};

typedef struct Vision1TrackerEngine Vision1TrackerEngine;
typedef struct Vision1Gang Vision1Gang;

// Leading fields of every tracker record; the selection and the estimators read only these.
typedef struct Vision1TrackerHead {
    Vect2i position[5];  // slot 0 the current picture, slot k the position k frames earlier
    Vect2f positionF[6]; // slots 0..4 as position, slot 5 the golden reference position
    uint8_t slotValid[5];
} Vision1TrackerHead;

typedef struct Vision1Result {
    float translation[3]; // camera translation per frame, mm
    float translationCopy[3];
    uint8_t valid;
    int32_t subSampling;
    int32_t trackerStatus[VISION1_MAX_TRACKERS];
    Vect2i trackerPosition[VISION1_MAX_TRACKERS];
    int32_t cornerReplaceFlag;
    uint8_t goldValid;
    float goldTranslation[3];
} Vision1Result;

typedef int32_t (*Vision1GangOperation)(Vision1TrackerEngine *engine, Vision1Gang *gang);
typedef int32_t (*Vision1GangPrepare)(Vision1TrackerEngine *engine, Vision1Gang *gang,
                                      int32_t blockLine);
typedef int32_t (*Vision1FamilyOperation)(Vision1TrackerEngine *engine);
typedef Vision1Gang *(*Vision1FamilyIterator)(Vision1TrackerEngine *engine);

// One tracker kind inside a family; a NULL operation is skipped.
struct Vision1Gang {
    Vision1GangOperation reset;
    Vision1GangPrepare prepare;
    Vision1GangOperation update;
    Vision1GangOperation replace;
    void *trackers; // array of the kind's tracker records
    void *state;    // the kind's gang state
};

// Caller-allocated; the caller fills the pictures, focal, configCenter and cameraRotation.
struct Vision1TrackerEngine {
    int32_t selectedCount;
    Vision1TrackerHead *selected[VISION1_MAX_TRACKERS];
    Vision1Result *result;
    int32_t goldenCount;
    Vision1TrackerHead *goldenTrackers[VISION1_MAX_TRACKERS];
    Vect2f screenTranslation; // pixels per frame
    Matrix33f cameraRotation;
    Matrix33f attitudeRotation;
    float pitch[VISION1_HISTORY];
    float roll[VISION1_HISTORY];
    float yaw[VISION1_HISTORY];
    int32_t heightMm[VISION1_HISTORY];
    int32_t timestampMs[VISION1_HISTORY];
    float pitchIncrement[VISION1_HISTORY];
    float rollIncrement[VISION1_HISTORY];
    float yawIncrement[VISION1_HISTORY];
    int32_t subSampling; // frame distance of this frame's displacements, 0 none
    Vision1Picture picture;
    Vision1Picture drawPicture;
    Vision1Picture currentFull;
    Vision1Picture currentHalf;
    Vision1Picture previousFull;
    Vision1Picture previousHalf;
    Vect2i center;
    float focal; // pixels
    Vect2i configCenter;
    int32_t resetFrames;
    Vision1FamilyOperation initGangs;
    Vision1FamilyOperation releaseGangs;
    Vision1FamilyIterator selectGangForResetting;
    Vision1FamilyIterator selectGangForTracking;
    Vision1FamilyIterator selectGangForReplacing;
};

// Estimator chosen per frame (6 at start); the hybridco family rewrites it every frame.
extern int32_t translation_method;
// Focal length in pixels used by the estimators (1.0 until configuration).
extern float used_focal;
// Hybrid family: the block gang may be tracked.
extern uint8_t block_tracking_ready;

#ifdef __cplusplus
}
#endif
