// Thread "Vision": every frame (or one per period) to the motion engine, its flow to the engine.
#include <errno.h>
#include <linux/videodev2.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "app_log.h"
#include "kutils/sys_prop.h"
#include "nimbral.h"
#include "ozl/ozl_assert.h"
#include "vision.h"
#include "vision_dump.h"
#include "vision_threads.h"
#include "ozl/sup_time.h"

namespace
{

// The vision thread's values from the previous processed frame.
struct FrameHistory {
    // Zero means that no frame has been processed yet, so no interval can be taken.
    float time_ms = 0;
    uint32_t tick = 0;
    float gyro[3] = {0, 0, 0};
    float interval_ms = 0;
    // Seconds per control tick, used to scale the gyro differences: 33 ms over 6 ticks gives
    // 0.0055. It stays 1 until two frames with different ticks have been seen.
    float scale = 1.0f;
    // Milliseconds since the vision thread started, not an absolute time.
    int64_t last_processed_ms = 0;
};

FrameHistory history;

int64_t monotonic_us()
{
    return sup_time_usec();
}

// A negative index means that no frame is held, so callers can pass their initial -1 or a failed
// result.
void release(VISION_context_t *context, int32_t held, int32_t current)
{
    if (held >= 0 && HAL_v4l2_utils_delegate_releaseFrame(&context->client, held) != 0)
        APP_LOG(VISION, 1, "Failed to release a frame ( prevFrameIndex:%d, currentFrameIndex:%d )",
                held, current);
}

DataForVision read_engine()
{
    DataForVision data{};
    NIMBRAL_get_navdata_values(&data.altitudeVisionM, &data.eulerAnglesRad[0],
                               &data.eulerAnglesRad[1], &data.eulerAnglesRad[2],
                               &data.integratedGyrosRad[0], &data.integratedGyrosRad[1],
                               &data.integratedGyrosRad[2], &data.halReadCount);
    return data;
}

} // namespace

extern "C" {

void VISION_Reset_Frame_History(void)
{
    history = FrameHistory{};
}

// The period is a whole number of milliseconds: "30" gives 1000 / 30 = 33. Parsing stops at the
// first non-digit, so "30x" counts as 30, while text without a leading number leaves every frame
// processed.
int32_t VISION_Frame_Period_Ms(void)
{
    char value[SYS_PROP_VALUE_MAX];
    sys_prop_get(VISION_FPS_PROPERTY, value, "");
    int32_t fps = 0;
    if (value[0] != '\0') {
        char *end = nullptr;
        long parsed = strtol(value, &end, 10);
        if (end == value || parsed < 0) {
            APP_LOG(rezodadavo, 3, "Invalid value of vision_fps (%s)\n", value);
        } else {
            fps = parsed > 1000 ? 0 : static_cast<int32_t>(parsed);
        }
    }
    APP_LOG(rezodadavo, 3, "=> vision_fps = %d (0 means max possible)\n", fps);
    // Above 1000 frames a second the period would be 0 ms: every frame is processed.
    return fps > 0 ? 1000 / fps : 0;
}

// The caller must hold the buffer at this index, because the engine's picture points into it
// without a copy. The frame's attitude entry is filled from the flight engine's values and the
// differences to the history, then the history moves on, and last the frame is either dumped or
// computed.
void vision_optical_flow_process(VISION_context_t *context, int32_t index)
{
    HAL_v4l2_utils_device_t &dev = context->device;
    uint8_t *frame = static_cast<uint8_t *>(dev.buffers[index].data);
    MotionEngine &engine = context->engine;
    if (dev.pixelformat == V4L2_PIX_FMT_YUYV) {
        // The samples are interleaved as Y U Y V, so the three planes are start offsets 0, 1 and 3
        // in the same buffer. UYVY shifts them to 1, 0 and 2.
        engine.picture.y = frame;
        engine.picture.u = frame + 1;
        engine.picture.v = frame + 3;
    } else if (dev.pixelformat == V4L2_PIX_FMT_UYVY) {
        engine.picture.u = frame;
        engine.picture.y = frame + 1;
        engine.picture.v = frame + 2;
    } else {
        APP_LOG(VISION, 1, "V4L format not supported by libOptic2\n");
        OZL_ASSERT(!"V4L format not supported");
    }
    AttitudeEntry *entry = VIS2_Attitude_MoveIndex(engine.attitudes);
    DataForVision data = read_engine();
    // Angles 0 and 1 change places here, and the gyro increments below make the same exchange, so
    // both parts of the entry keep one axis order.
    entry->angles[0] = data.eulerAnglesRad[1];
    entry->angles[1] = data.eulerAnglesRad[0];
    entry->angles[2] = data.eulerAnglesRad[2];
    const HAL_v4l2_utils_timestamp_t &stamp = dev.buffers[index].timestamp;
    // Seconds and microseconds join as milliseconds: 12 s and 500000 us become 12500. The sum is
    // formed in double before it is narrowed.
    float t = static_cast<float>(stamp.usec / 1000.0 + stamp.sec * 1000.0);
    uint32_t tick = static_cast<uint32_t>(data.halReadCount);
    if (history.time_ms != 0)
        history.interval_ms = t - history.time_ms;
    // With no control tick between two frames (the engine still starting) the gyro sums have
    // not moved: the scale stays as it was instead of a division by zero, whose infinity times
    // the sums' zero difference gave the vision a rotation of NaNs.
    if (history.tick != 0 && tick != history.tick)
        history.scale = (history.interval_ms / 1000) / static_cast<float>(tick - history.tick);
    float height = data.altitudeVisionM;
    // Heights under 5 cm, negative ones included, are raised to 50 mm; 1.5 m becomes 1500.
    entry->heightMm = height < 0.05f ? 50 : static_cast<int32_t>(height * 1000);
    const float *g = data.integratedGyrosRad;
    if (history.gyro[0] != 0) {
        entry->increments[1] = (g[0] - history.gyro[0]) * history.scale;
        entry->increments[0] = (g[1] - history.gyro[1]) * history.scale;
        entry->increments[2] = (g[2] - history.gyro[2]) * history.scale;
    }
    entry->timestampMs = static_cast<uint32_t>(t);
    // Taken before the history is overwritten, since the dump needs the previous frame's values
    // beside the current ones.
    const VISION_dump_frame_t dumped{entry,
                                     frame,
                                     dev.pixelformat,
                                     {g[0], g[1], g[2]},
                                     {history.gyro[0], history.gyro[1], history.gyro[2]},
                                     tick,
                                     history.tick,
                                     t,
                                     history.time_ms};
    history.time_ms = t;
    history.tick = tick;
    memcpy(history.gyro, g, sizeof history.gyro);
    // During a dump no flow is computed and nothing reaches the flight engine. The history has
    // already advanced, so the first frame computed afterwards is measured against its direct
    // predecessor.
    if (VISION_Dump_Active()) {
        VISION_Dump_Frame(&dumped);
        return;
    }
    VIS2_Motion_Compute(&engine);
    NIMBRAL_set_vision_data(engine.speed.x / 1000, engine.speed.y / 1000, engine.speed.z / 1000,
                            engine.valid != 0 ? 1 : 0, engine.quality);
}

// One frame is kept back at any time: a buffer is returned only after its successor has been
// handled, so the picture last given to the motion engine stays valid until then.
void VISION_ThreadHandler(void *arg)
{
    auto *context = static_cast<VISION_context_t *>(arg);
    APP_LOG(VISION, 3, "Starting vision thread : state is %d", static_cast<int>(context->state));
    const int32_t period = VISION_Frame_Period_Ms();
    const int64_t start_us = monotonic_us();
    int32_t current = -1;
    int32_t held = -1;
    int failures = 0;
    while (context->state != VISION_STATE_STOPPING) {
        current = HAL_v4l2_utils_delegate_getFrame(&context->client);
        if (current < 0) {
            APP_LOG(VISION, 1, "Failed to get a frame");
            // Failures must be consecutive, as a good frame resets the count. The seventh in a row
            // sends the report, and the flag in the context keeps this loop from repeating it.
            if (!context->defective_reported && ++failures > VISION_FAILURES_BEFORE_REPORT) {
                APP_LOG(VISION, 1, "Reporting defective sensor.");
                context->defective_reported = 1;
                VISION_Post_Message(context->behaviour, VISION_MSG_DEFECTIVE_CAMERA, nullptr, 0);
            }
            sup_thread_delay(VISION_FAILURE_PAUSE_MS);
            continue;
        }
        failures = 0;
        bool process = true;
        if (period > 0) {
            int64_t elapsed = (monotonic_us() - start_us) / 1000;
            // The history outlives the thread while elapsed restarts at 0. A larger value from an
            // earlier run would hold back frames until the new clock passed it.
            if (elapsed < history.last_processed_ms)
                history.last_processed_ms = 0;
            // Time is cut into slots of one period and the first frame in a new slot is processed.
            // With a period of 100 and the last at 95, a frame at 105 passes (1 > 0) and one at
            // 190 does not (1 > 1).
            process = elapsed / period > history.last_processed_ms / period;
            if (process)
                history.last_processed_ms = elapsed;
        }
        if (process)
            vision_optical_flow_process(context, current);
        release(context, held, current);
        held = current;
        current = -1;
    }
    // After a good frame current is -1 again and after a failed one it is negative, so it is held
    // that normally returns the last buffer.
    release(context, current, current);
    release(context, held, current);
}

} // extern "C"
