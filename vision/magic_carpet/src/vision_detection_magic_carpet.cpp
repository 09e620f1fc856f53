/*
 * Runs the per-picture carpet detection: a window steps over the picture, and each place that
 * passes three recognition stages can become a numbered pattern, from which a position is worked
 * out. The stages share state through engine->internal; the pattern under test sits in the slot
 * just past the accepted ones and counts only once count moves on. The window size adapts to the
 * patterns found and carries over to the next picture, while a table of sizes is cycled through
 * when nothing has been detected lately.
 */
#include "magic_carpet/src/vision_detection_magic_carpet.h"

#include <string.h>

#include <algorithm>

#include "magic_carpet/src/magic_carpet_colour.h"
#include "magic_carpet/src/magic_carpet_config.h"
#include "magic_carpet/src/magic_carpet_filter.h"
#include "magic_carpet/src/magic_carpet_position.h"
#include "magic_carpet/src/magic_carpet_square.h"

// next_table_size repeats the count of 8 as its modulus, so both must change together.
extern "C" const int32_t patternSize_noDetection[8] = {85, 75, 65, 55, 45, 35, 25, 15};

namespace
{

constexpr uint32_t kDetectionTimeoutMs = 5000;

void next_table_size(MagicCarpetInternal *internal)
{
    // At a width of 160 the first entry gives 160 * 85 / 320 = 42 pixels; each call moves on one
    // entry.
    internal->patternSize = internal->width * patternSize_noDetection[internal->sizeIndex] / 320;
    internal->sizeIndex = (internal->sizeIndex + 1) % 8;
}

void choose_pattern_size(MagicCarpetInternal *internal)
{
    // The unsigned cast makes a timestamp that ran backwards count as a timeout too. With detected
    // at 1 and no timeout, the size averaged by the last scan stays in use.
    if (uint32_t(internal->elapsed) > kDetectionTimeoutMs) {
        internal->detected = 0;
        next_table_size(internal);
    } else if (internal->detected != 1) {
        next_table_size(internal);
    }
}

bool seen_before(const MagicCarpetInternal *internal)
{
    const DetectedPattern &p = internal->patterns[internal->count];
    for (int32_t k = 0; k < internal->count; ++k)
        if (internal->patterns[k].mapRow == p.mapRow)
            return true;
    return false;
}

// Window state of the scan: the step between points and the half window follow the size.
struct Scan {
    uint32_t step;
    int32_t h;
};

void accept_pattern(DetectionEngine *engine, Scan *scan, int32_t *x)
{
    MagicCarpetInternal *internal = engine->internal;
    const int32_t k = internal->count;
    const DetectedPattern &p = internal->patterns[k];
    engine->detectedId[k] = p.mapRow;
    const int32_t s = int32_t(std::max(p.side[0], p.side[1]));
    internal->patternSizes[k] = float(s);
    // The starting size counts as one sample of the mean: 42 followed by a side of 52 gives (42 +
    // 52) / 2 = 47, hence a step of 33 and a half window of 65. Both must be derived after this
    // line.
    internal->patternSize = ((k + 1) * internal->patternSize + s) / (k + 2);
    scan->step = uint32_t(internal->patternSize / 1.4);
    scan->h = int32_t(internal->patternSize * 1.4);
    engine->detectedCenter[k] = {int32_t(p.center.x + 0.5f), int32_t(p.center.y + 0.5f)};
    engine->detectedSize[k] = {int32_t(p.side[0] + 0.5f), int32_t(p.side[1] + 0.5f)};
    // Makes the slot permanent; x then jumps so that the next window begins one pattern size to
    // the right of this centre.
    internal->count = k + 1;
    *x = int32_t(p.center.x + float(internal->patternSize) + float(scan->h));
}

bool recognised(DetectionEngine *engine)
{
    MagicCarpetInternal *internal = engine->internal;
    // Short-circuiting stops at the first stage that fails, so later stages run only on what the
    // earlier ones accepted.
    return VIS2_impact_inside_pattern(internal) && VIS2_pattern_detection(internal, engine) &&
           VIS2_pattern_recognition(engine);
}

// The window scan over the picture; false when the window no longer fits a row.
bool scan_picture(DetectionEngine *engine)
{
    MagicCarpetInternal *internal = engine->internal;
    const int32_t width = internal->width;
    const int32_t height = internal->height;
    Scan scan{uint32_t(internal->patternSize / 1.4), int32_t(float(internal->patternSize) * 1.4f)};
    internal->count = 0;
    memset(internal->patterns, 0, sizeof internal->patterns);
    int32_t x = scan.h + 1, y = scan.h + 1;
    bool lastRowDone = false;
    while (internal->count < MC_MAX_PATTERNS) {
        // Besides a picture too small for the window, a half window enlarged by accept_pattern can
        // fail this test.
        if (x > width - scan.h - 1 || y > height - scan.h - 1 || x <= scan.h || y <= scan.h)
            return false;
        internal->scanX = x;
        internal->scanY = y;
        internal->halfWindow = scan.h;
        if (!recognised(engine)) {
            x += int32_t(scan.step);
        } else {
            VIS2_relative_carpet_psi_estimation(engine);
            if (seen_before(internal))
                x += internal->patternSize + scan.h;
            else
                accept_pattern(engine, &scan, &x);
        }
        if (x > width - scan.h - 1) {
            x = scan.h + 1;
            y += int32_t(scan.step);
            if (y > height - scan.h - 1) {
                // With nothing found, one more row is scanned flush with the bottom edge;
                // lastRowDone limits this to once.
                if (lastRowDone || internal->count > 0)
                    break;
                lastRowDone = true;
                y = height - scan.h - 1;
            }
        }
        // The half window may have grown past y since the row began.
        if (y <= scan.h)
            y = scan.h + 1;
    }
    return true;
}

// Patterns whose chosen copy is not on the carpet are rejected.
void look_up_positions(DetectionEngine *engine)
{
    MagicCarpetInternal *internal = engine->internal;
    for (int32_t k = 0; k < internal->count; ++k) {
        const DetectedPattern &p = internal->patterns[k];
        // Rejected patterns are only marked, not removed, so the indices stay valid and later
        // loops must test the id.
        if (p.positionIndex == -1) {
            engine->detectedId[k] = MC_NO_PATTERN_ID;
            continue;
        }
        const Vect2i at = internal->carpetMap.patterns[engine->detectedId[k]].p[p.positionIndex];
        if (at.x == -1 || at.y == -1)
            engine->detectedId[k] = MC_NO_PATTERN_ID;
    }
}

// Kept centres and sizes in thousandths of a 320 x 240 frame.
void rescale_outputs(DetectionEngine *engine)
{
    for (int32_t k = 0; k < engine->internal->count; ++k) {
        if (engine->detectedId[k] == MC_NO_PATTERN_ID)
            continue;
        Vect2i &c = engine->detectedCenter[k];
        Vect2i &s = engine->detectedSize[k];
        c = {c.x * 100 / 32, c.y * 100 / 24};
        s = {s.x * 100 / 32, s.y * 100 / 24};
    }
}

void no_result(DetectionEngine *engine)
{
    engine->internal->count = 0;
    engine->result = 0;
}

} // namespace

extern "C" void VIS2_detect_magic_carpet(DetectionEngine *engine)
{
    MagicCarpetInternal *internal = engine->internal;
    if (!internal->initialised)
        VIS2_magic_carpet_internal_init(engine);
    internal->elapsed = int32_t(engine->attitude.timestampMs - engine->lastDetectionTime);
    VIS2_sobel_filter_magic_carpet_interlaced422(engine);
    choose_pattern_size(internal);

    if (!scan_picture(engine)) {
        no_result(engine);
        internal->detected = 0;
        return;
    }
    // detected keeps its value here, so an empty picture does not lose the adapted size before the
    // timeout.
    if (internal->count == 0) {
        engine->result = 0;
        return;
    }
    internal->detected = 1;
    // The next search starts again from the largest table size.
    internal->sizeIndex = 0;
    look_up_positions(engine);
    if (internal->count == 1 && engine->detectedId[0] == MC_NO_PATTERN_ID) {
        no_result(engine);
        return;
    }
    if (internal->count == 1) {
        engine->result = VIS2_drone_position_mono_detection(engine);
        if (!engine->result)
            return;
    } else {
        const int32_t kept = VIS2_harmonize_carpet_detection(engine);
        if (!kept) {
            no_result(engine);
            return;
        }
        VIS2_drone_position_multi_detection(engine);
        engine->result = kept;
    }
    // Reached only with a result, so elapsed measures the time since the last success. Centres and
    // sizes are in pixels up to this point.
    engine->lastDetectionTime = engine->attitude.timestampMs;
    rescale_outputs(engine);
}

extern "C" int32_t VIS2_MagicCarpetEngine_Init(DetectionEngine *engine)
{
    VIS2_magic_carpet_internal_alloc(engine);
    return 0;
}

extern "C" void VIS2_MagicCarpetEngine_UpdateAttitude(DetectionEngine *engine,
                                                      const AttitudeEntry *entry)
{
    // A null entry leaves the old attitude in place, and its timestamp is still what detection
    // uses.
    if (entry) {
        engine->attitude = *entry;
        engine->attitudeValid = 1;
    } else {
        engine->attitudeValid = 0;
    }
}

extern "C" void VIS2_MagicCarpetEngine_Compute(DetectionEngine *engine)
{
    VIS2_detect_magic_carpet(engine);
}

extern "C" int32_t VIS2_MagicCarpetEngine_Free(DetectionEngine *engine)
{
    VIS2_magic_carpet_internal_free(engine);
    return 1;
}
