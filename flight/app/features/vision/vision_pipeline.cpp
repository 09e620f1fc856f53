// The pipeline's life: the capture device in delegate mode, the start thread, the stop.
#include <linux/videodev2.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <new>

#include "app_log.h"
#include "command_line.h"
#include "cpu_load.h"
#include "kutils/sys_prop.h"
#include "media_ready.h"
#include "vision.h"
#include "vision_threads.h"
#include "ozl/sup_time.h"

namespace
{

sup_thread start_record;
// The start thread is kept per process, not per context, so starts and stops must not overlap.
sup_thread_handle start_handle = nullptr;

// Given to MEDIA_Wait_Ready with the context. It turns 1 once VISION_Stop has set the state, which
// happens before the start thread is joined.
int stopping(void *context)
{
    return static_cast<VISION_context_t *>(context)->state == VISION_STATE_STOPPING ? 1 : 0;
}

void set_vision_property(const char *value)
{
    sys_prop_set(VISION_STATE_PROPERTY, value);
}

// The format must take exactly one string, hence the empty detail in one of the calls. The state
// stays RUNNING after a failure, so a later VISION_Stop still takes down an opened device, and
// until then VISION_Start reports the pipeline as already running.
void fail_start(const char *format, const char *detail)
{
    APP_LOG(VISION, 1, format, detail);
    sup_thread_udelay(500);
    set_vision_property("error");
}

// Creates a process-wide thread when its handle is clear.
bool start_thread(VisionThread &thread, sup_thread_entry entry, VISION_context_t *context,
                  uint32_t stack, const char *name)
{
    if (thread.handle != nullptr)
        return true;
    if (sup_thread_create(&thread.handle, &thread.record, 0, entry, context, stack, name) != 0) {
        thread.handle = nullptr;
        return false;
    }
    // By now the handle is stored, so a stop can find and join the thread from its first
    // instruction.
    sup_thread_resume(thread.handle);
    return true;
}

// Runs on its own thread, so waiting for the camera does not block the caller of VISION_Start. The
// device must be open before its buffers, delegate mode, capture and client are set up, and the
// frame thread comes last because it takes frames from that client. A failing step undoes nothing
// here; VISION_Stop does that.
void start_handler(void *arg)
{
    auto *context = static_cast<VISION_context_t *>(arg);
    const char *camera = VISION_CAMERA_PATH;
    APP_LOG(VISION, 3, "vision thread wait componant etron");
    // An abandoned wait leaves the state property as it was, and no device has been opened yet.
    if (MEDIA_Wait_Ready("etron", stopping, context) != 0)
        return;
    APP_LOG(VISION, 3, "vision thread started");
    if (HAL_v4l2_utils_open_device(&context->device, camera) != 0)
        return fail_start("failed to open '%s'", camera);
    if (HAL_v4l2_utils_config_buffers(&context->device, VISION_BUFFERS, nullptr) != 0) {
        APP_LOG(VISION, 1, "failed to configure %d buffers for '%s'", VISION_BUFFERS, camera);
        sup_thread_udelay(500);
        return set_vision_property("error");
    }
    if (HAL_v4l2_utils_enableDelegate(&context->device, 0) != 0)
        return fail_start("failed to enable delegate mode for '%s'", camera);
    if (HAL_v4l2_utils_start_capture(&context->device) != 0)
        return fail_start("failed to launch capture for '%s'", camera);
    if (HAL_v4l2_utils_delegate_start(&context->client, &context->device, nullptr, nullptr) != 0)
        return fail_start("failed to start v4l2 client '%s'", camera);
    if (!start_thread(vision_snapshot_thread, handler_thread_verticalSnapshot, context,
                      VISION_THREAD_STACK, "thread_verticalSnapshot"))
        return fail_start("%sError creating thread Vertical Snapshot", "");
    sup_thread_udelay(500);
    if (!start_thread(vision_frame_thread, VISION_ThreadHandler, context, VISION_THREAD_STACK,
                      "Vision")) {
        APP_LOG(VISION, 1, "Error creating thread Vision");
        return set_vision_property("error");
    }
    APP_LOG(VISION, 3, "Vision started");
    set_vision_property("on");
}

void join(VisionThread &thread)
{
    // A thread cannot wait for its own end, so a call from the thread itself leaves the handle
    // set.
    if (thread.handle != nullptr && thread.handle != sup_thread_current()) {
        sup_thread_delete(thread.handle);
        thread.handle = nullptr;
    }
}

// Called for a new context and again after each teardown, so the next open starts from the same
// requested format.
void describe_camera(VISION_context_t *context)
{
    HAL_v4l2_utils_device_t &dev = context->device;
    dev.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    dev.memory = V4L2_MEMORY_MMAP;
    dev.width = VISION_WIDTH;
    dev.height = VISION_HEIGHT;
    dev.pixelformat = V4L2_PIX_FMT_YUYV;
    dev.colorspace = 1;
    dev.fps = 0;
}

void optical_flow_init(VISION_context_t *context)
{
    MotionEngine &engine = context->engine;
    engine.picture.width = VISION_WIDTH;
    engine.picture.height = VISION_HEIGHT;
    // In 4:2:2 the colour planes have half the width and the full height: 160 / 2 = 80 by 120. The
    // centre below is likewise half the picture, 80 and 60.
    engine.picture.uHeight = 120;
    engine.picture.uWidth = 80;
    engine.picture.vHeight = 120;
    engine.picture.vWidth = 80;
    engine.focal = VISION_FOCAL;
    engine.cx = 80;
    engine.cy = 60;
    engine.shareFrame = 1;
    engine.debugDisplay = 0;
    // The engine only refers to this array; VISION_Delete releases it with a separate call.
    engine.attitudes = VIS2_Attitude_InitArray(VISION_ATTITUDES);
    VIS2_Init_MotionEngine(&engine);
}

} // namespace

// These handles are shared by the whole process, so a second context would find them set and get
// no threads of its own.
VisionThread vision_frame_thread;
VisionThread vision_snapshot_thread;

extern "C" {

VISION_context_t *VISION_New(BEHAVIOUR_context_t *behaviour, int *error)
{
    auto *context = new (std::nothrow) VISION_context_t{};
    if (context == nullptr) {
        if (error != nullptr)
            *error = VISION_ERR_ALLOC;
        return nullptr;
    }
    context->behaviour = behaviour;
    // Zero is a valid descriptor, so the zeroed context needs -1 to mark the pipe as not open. The
    // pipeline alone does not use it.
    context->pipe[0] = context->pipe[1] = -1;
    describe_camera(context);
    optical_flow_init(context);
    if (error != nullptr)
        *error = 0;
    return context;
}

// Success means only that the start thread exists. Whether the camera came up shows later in the
// state property as "on" or "error".
int VISION_Start(VISION_context_t *context)
{
    if (context == nullptr) {
        APP_LOG(VISION, 1, "NULL param");
        return VISION_ERR;
    }
    if (context->state == VISION_STATE_RUNNING) {
        APP_LOG(VISION, 3, "Vision is already running.");
        return 0;
    }
    // A start thread of an earlier start has ended by now (the stop joined it).
    if (start_handle != nullptr)
        sup_thread_delete(start_handle);
    start_handle = nullptr;
    if (sup_thread_create(&start_handle, &start_record, 0, start_handler, context,
                          VISION_START_STACK, "Vision_start") != 0) {
        start_handle = nullptr;
        APP_LOG(VISION, 1, "Error creating thread Vision Start");
        return VISION_ERR_START_THREAD;
    }
    // Set between creation and resume, so the start thread first runs with RUNNING in place, and a
    // failed creation leaves the state unchanged for another try.
    context->state = VISION_STATE_RUNNING;
    sup_thread_resume(start_handle);
    return 0;
}

// The threads go first and the device last, since they work on its buffers. The call returns only
// after the joins, so it can last as long as the slowest thread needs to notice the state.
int VISION_Stop(VISION_context_t *context)
{
    if (context == nullptr) {
        APP_LOG(VISION, 1, "NULL param");
        return VISION_ERR;
    }
    // The exchange ends the frame loop and at the same time yields the earlier state, which
    // decides whether the device needs a teardown.
    int32_t was = context->state.exchange(VISION_STATE_STOPPING);
    // The start thread is done before the device it set up is taken down.
    if (start_handle != nullptr && start_handle != sup_thread_current()) {
        // Joining this thread first also settles the two handles below, because it is the one that
        // creates those threads.
        sup_thread_delete(start_handle);
        start_handle = nullptr;
    }
    join(vision_frame_thread);
    if (commandLine_data.cpu_load)
        sup_flag_wait(&flag_cpu_charge, 1, SUP_FLAG_ANY);
    APP_LOG(VISION, 3, "Stopping video stream (0/4) : UVC");
    if (vision_snapshot_thread.handle != nullptr &&
        vision_snapshot_thread.handle != sup_thread_current()) {
        // The wake-up must come before the join, which would otherwise last as long as the
        // snapshot thread's wait.
        VISION_Wake_Snapshot();
        join(vision_snapshot_thread);
    }
    int result = 0;
    // A repeated stop finds STOPPED here, and a start that never opened the camera has no
    // descriptor; both skip the teardown and return 0.
    if (was == VISION_STATE_RUNNING && context->device.video_fd != nullptr) {
        struct Step {
            const char *text;
            const char *failure;
            int (*run)(VISION_context_t *);
        };
        // The order reverses the start: client, capture, buffers, device. A failed step is
        // recorded in the result but does not keep the later ones from running.
        const Step steps[] = {
            {"Stopping video stream (1/4)", "Failed to stop video stream (1/4)",
             [](VISION_context_t *c) { return HAL_v4l2_utils_delegate_stop(&c->client); }},
            {"Stopping video stream (2/4)", "Failed to stop video stream (2/4)",
             [](VISION_context_t *c) { return HAL_v4l2_utils_stop_capture(&c->device); }},
            {"Stopping video stream (3/4)", "Failed to stop video stream (3/4)",
             [](VISION_context_t *c) { return HAL_v4l2_utils_cleanup_buffer(&c->device); }},
            {"Stopping video stream (4/4)", "Failed to stop video stream (4/4)",
             [](VISION_context_t *c) { return HAL_v4l2_utils_close_device(&c->device); }},
        };
        for (const Step &step : steps) {
            APP_LOG(VISION, 3, "%s", step.text);
            if (step.run(context) != 0) {
                APP_LOG(VISION, 1, "%s", step.failure);
                result = VISION_ERR;
            }
        }
        describe_camera(context);
    }
    // Reached even after failed steps, so the pipeline can be started again in either case.
    context->state = VISION_STATE_STOPPED;
    set_vision_property("off");
    return result;
}

// The stop comes before the frees because the frame thread uses the engine and its attitude array.
// A pipeline already stopped goes straight to the frees.
void VISION_Delete(VISION_context_t **context)
{
    if (context == nullptr || *context == nullptr)
        return;
    if ((*context)->state != VISION_STATE_STOPPED)
        VISION_Stop(*context);
    VIS2_Free_MotionEngine(&(*context)->engine);
    VIS2_Attitude_ReleaseArray((*context)->engine.attitudes);
    delete *context;
    *context = nullptr;
}

} // extern "C"
