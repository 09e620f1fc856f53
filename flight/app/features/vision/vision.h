/* The vision feature: the downward camera as a ground-speed sensor. A driver thread follows the
 * camera bridge's readiness ("state.etron"); the pipeline opens the camera in delegate mode, a
 * thread hands each frame with the attitude to the motion engine and the flow to the flight
 * engine, and the same device serves the photographs' still frames. */
#pragma once

#include <stdint.h>

#include <atomic>

#include "behaviour.h"
#include "Sources/V4L2/hal_v4l2_utils.h"
#include "motion/motion.h"
#include "vision_data.h"

#define VISION_CAMERA_PATH "/dev/vertical_camera"
#define VISION_WIDTH 160
#define VISION_HEIGHT 120
#define VISION_BUFFERS 16
#define VISION_ATTITUDES 16
#define VISION_FOCAL 153.5f
#define VISION_DRIVER_STACK 400000
#define VISION_START_STACK 16384
#define VISION_THREAD_STACK 400000
#define VISION_FAILURES_BEFORE_REPORT 6
#define VISION_FAILURE_PAUSE_MS 100
#define VISION_DRIVER_POLL_MS 200
#define VISION_FPS_PROPERTY "persist.tamber-prog.vision_fps"
#define VISION_ETRON_PROPERTY "state.etron"
#define VISION_STATE_PROPERTY "state.vision"

/* Feature states. */
enum {
    VISION_STATE_STOPPED = 0,
    VISION_STATE_RUNNING = 1,
    VISION_STATE_STOPPING = 2,
};

/* Driver states. */
enum {
    VISION_DRIVER_IDLE = 0,
    VISION_DRIVER_MONITORING = 1,
    VISION_DRIVER_STOP = 2,
};

/* Messages to the behaviour (sender 13). */
enum {
    VISION_MSG_PICTURE_STATE = 1,
    VISION_MSG_PICTURE_EVENT = 2,
    VISION_MSG_DEFECTIVE_CAMERA = 3,
};

/* Results. */
enum {
    VISION_ERR_START_THREAD = -993,
    VISION_ERR_ALLOC = -999,
    VISION_ERR = -1000,
};

extern "C" {

typedef struct VISION_context_t {
    std::atomic<int32_t> state;
    HAL_v4l2_utils_delegate_client_t client;
    HAL_v4l2_utils_device_t device;
    MotionEngine engine;
    BEHAVIOUR_context_t *behaviour;
    uint8_t defective_reported;
    int pipe[2];
    std::atomic<int32_t> driver_state;
    sup_thread driver_thread;
    sup_thread_handle driver_handle;
} VISION_context_t;

/* The flight program's names of the driver. */
typedef VISION_context_t VISION_Driver_context_t;

VISION_context_t *VISION_Driver_New(BEHAVIOUR_context_t *behaviour, int *error);
int VISION_Driver_Start(VISION_context_t *context);
int VISION_Driver_Stop(VISION_context_t *context);
void VISION_Driver_Delete(VISION_context_t **context);

/* The pipeline. */
VISION_context_t *VISION_New(BEHAVIOUR_context_t *behaviour, int *error);
int VISION_Start(VISION_context_t *context);
int VISION_Stop(VISION_context_t *context);
void VISION_Delete(VISION_context_t **context);

/* "persist.tamber-prog.vision_fps" as a period in ms: 0 processes every frame (unset, not a
 * number, negative, or above 1000). */
int32_t VISION_Frame_Period_Ms(void);
/* The attitude entry and flow of one frame (the engine's values read here). */
void vision_optical_flow_process(VISION_context_t *context, int32_t index);
/* The vision thread's own values, forgotten (for a new pipeline in tests). */
void VISION_Reset_Frame_History(void);

/* Photographs: the behaviour asks for one on a storage. */
int VISION_Take_Picture(uint8_t storage);
void VISION_Wake_Snapshot(void);
void handler_thread_verticalSnapshot(void *context);
void handler_thread_snapshotThumbnailer(void *context);

} // extern "C"
