/*
 * Runs the optical-flow engine from set-up to release. For each frame VIS2_Motion_Compute builds
 * the current pyramid, has track derotate the previous one and measure the remaining motion, and
 * lets publish turn that into translation, speed and quality. check_plausibility may then withdraw
 * the speed, and the pyramids are switched for the next frame. The state allocated by init carries
 * the pyramids, matrices and countdowns between calls, so init must come first.
 */
#include "motion/motion.h"

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "common/debug_hooks.h"
#include "common/rotation.h"
#include "common/vis2_fatal.h"
#include "motion/approx_rectify.h"
#include "motion/debug_drawing.h"
#include "motion/translation.h"

#if UINTPTR_MAX == 0xffffffff
// The offsets hold for four-byte pointers, hence the 32-bit guard; moving a checked field stops
// the build instead of breaking the shared layout.
static_assert(sizeof(MotionEngine) == 112);
static_assert(offsetof(MotionEngine, shareFrame) == 44);
static_assert(offsetof(MotionEngine, translation) == 64);
static_assert(offsetof(MotionEngine, speed) == 76);
static_assert(offsetof(MotionEngine, valid) == 88);
static_assert(offsetof(MotionEngine, quality) == 92);
static_assert(offsetof(MotionEngine, state) == 108);
#endif

namespace
{

// A quarter turn about z: x and y trade places with one sign flipped, and z is unchanged.
const Matrix33f kDroneToCamera = {{0, 1, 0, -1, 0, 0, 0, 0, 1}};
constexpr float kMaxSquaredRate = 25000000.0f; // a rate of 5000
constexpr double kMaxRateJump = 1000.0;

// The z component is left out, so the limits below apply to horizontal motion.
float squared_rate(const Vect3f &s)
{
    return s.x * s.x + s.y * s.y;
}

// Leaves quality alone; both callers set it themselves.
void clear_outputs(MotionEngine *engine)
{
    engine->translation = Vect3f{0.0f, 0.0f, 0.0f};
    engine->speed = Vect3f{0.0f, 0.0f, 0.0f};
    engine->valid = 0;
}

// Derotates the previous frame onto the current one and measures the translation left.
int32_t track(MotionEngine *engine, OpticalTrackerGang &g, const AttitudeEntry &a0)
{
    // The picture dumps write nothing in this build; naming their files alone costs 7000
    // instructions a frame, so they are not called.
    VIS2_OpticalFlow_Precompute(&g);
    // Must be saved before the next call overwrites droneToNed with the new attitude.
    g.droneToNedPrevious = g.droneToNed;
    VIS2_Rotation2_Euler_DroneToNED(&g.droneToNed, a0.angles[0], a0.angles[1], a0.angles[2]);
    VIS2_Rotation2_Euler_Diff_NEDToCam(&g.frameRotation, -a0.increments[0], -a0.increments[1],
                                       -a0.increments[2], &g.droneToCamera);
    VIS2_Matrix33f_print(&g.frameRotation, "rotationMatrix");

    // Level 1 of the previous pyramid lands in level 0 of the rectified one, which is why the
    // extents start at index 1. The two reductions below chain from 1 to 2 to 3, so their order
    // matters.
    VIS2_approx_rectify_image(&g.previous.levels[1], &g.rectified.levels[0], engine->focal,
                              engine->cx, engine->cy, &g.frameRotation, &g.extents[1]);
    VIS2_Pyramid2_Process(&g.rectified);
    VIS2_Reduce_extents(&g.extents[1], &g.extents[2]);
    VIS2_Reduce_extents(&g.extents[2], &g.extents[3]);
    return VIS2_OpticalFlow_Track_over_extents(&g, engine->attitudes);
}

// Publishes a tracked motion; returns the frame quality.
float publish(MotionEngine *engine, OpticalTrackerGang &g, const AttitudeEntry &a0)
{
    Vect3f camera;
    // The motion goes from image to camera frame to drone frame; engine->translation holds the
    // drone-frame result until the speed has been derived from it.
    VIS2_Translation_getCamTranslationInCamRef(&camera, &g.levelMotion[0], engine->attitudes,
                                               &engine->focal);
    VIS2_Translation_getDroneTranslation(&engine->translation, &camera, &g.droneToCamera,
                                         &g.cameraOffset, &g.droneToNed, engine->attitudes);
    g.lastValidFlow = g.levelMotion[0];
    engine->valid = 1;

    const AttitudeEntry *a1 = VIS2_Attitude_GetAttitude(engine->attitudes, 1);
    // Equal timestamps would make dt zero and the division below infinite, so the speed is set to
    // zero while the frame stays valid.
    if (a0.timestampMs == a1->timestampMs) {
        engine->speed = Vect3f{0.0f, 0.0f, 0.0f};
    } else {
        // The timestamps are in milliseconds, so 1000 / dt gives a rate per second: a translation
        // of 2 over 20 ms becomes 100.
        const float dt = float(uint32_t(a0.timestampMs - a1->timestampMs));
        VIS2_Vect3f_MulConst(&engine->speed, &engine->translation, 1000.0f / dt);
    }
    VIS2_OF_quality_indicator_getSpeed(&g.indicator, &engine->speed);
    VIS2_OF_quality_indicator_process(&g.indicator);
    // Replaces x and y with the image motion after the speed has used the drone-frame values; z
    // keeps its drone-frame value.
    engine->translation.x = g.levelMotion[0].x;
    engine->translation.y = g.levelMotion[0].y;
    return 1.0f * g.indicator.quality;
}

// Rejects rates no drone reaches and jumps from the previous valid rate; translation stays.
void check_plausibility(MotionEngine *engine, float previousSquaredRate)
{
    if (engine->valid != 1)
        return;
    const float s2 = squared_rate(engine->speed);
    // A previous squared rate of 0 means there is nothing to compare with, so the jump test is
    // skipped. Going from 3000 to 4200 is a jump of 1200 and is rejected; the frame after a
    // rejection is then checked against the absolute limit alone.
    const bool jump =
        previousSquaredRate > 0.0f &&
        std::abs(std::sqrt(double(s2)) - std::sqrt(double(previousSquaredRate))) > kMaxRateJump;
    if (s2 > kMaxSquaredRate || jump) {
        engine->valid = 0;
        engine->speed = Vect3f{0.0f, 0.0f, 0.0f};
    }
}

} // namespace

int32_t VIS2_Init_MotionEngine(MotionEngine *engine)
{
    if (engine->focal == 0.0f || engine->cx == 0 || engine->cy == 0)
        VIS2_FATAL("Focal, cx or cy of input camera aren't defined");
    printf("INIT libOptic with [%d x %d]\n", engine->picture.width, engine->picture.height);
    engine->picture.format = FORMAT_INTERLACED;

    // Zeroed memory leaves hasPrevious at 0, which keeps the first frame from being tracked
    // against an empty pyramid.
    auto *state = static_cast<MotionEngineState *>(calloc(1, sizeof(MotionEngineState)));
    engine->state = state;
    VIS2_CornerTracker_Gang_Init(&state->corner, engine);
    state->corner.switchCountdown = 0;

    OpticalTrackerGang &g = state->optical;
    VIS2_OpticalTracker_Gang_Init(&g, engine->picture.width, engine->picture.height, &g.current,
                                  &g.previous, engine->shareFrame);
    g.switchCountdown = 15;

    clear_outputs(engine);
    engine->quality = 0.0f;
    engine->frameAlgorithm = 0;

    // Gives the first track call a defined matrix to copy into droneToNedPrevious.
    g.droneToNed = Matrix33f_IDENTITY;
    g.droneToNedPrevious = Matrix33f_IDENTITY;
    g.droneToCamera = kDroneToCamera;
    g.cameraOffset = Vect3f{0.0f, 0.0f, 0.0f};
    return 1;
}

void VIS2_Motion_Compute(MotionEngine *engine)
{
    MotionEngineState *state = engine->state;
    OpticalTrackerGang &g = state->optical;
    const AttitudeEntry &a0 = *VIS2_Attitude_GetAttitude(engine->attitudes, 0);

    engine->nextAlgorithm = ALGO_OPTICAL_FLOW;
    // Must be read before clear_outputs below wipes speed and valid.
    const float previousSquaredRate = engine->valid == 1 ? squared_rate(engine->speed) : 0.0f;
    engine->frameAlgorithm = ALGO_OPTICAL_FLOW;

    VIS2_Pyramid2_Feed(&g.current, &engine->picture);
    VIS2_Pyramid2_Process(&g.current);

    float quality = 0.0f;
    clear_outputs(engine);
    // The tests run left to right, so track is reached only with an earlier frame at hand, and
    // publish only when track returns 1. Otherwise the cleared outputs and zero quality stand.
    if (state->hasPrevious && g.previous.levels[0].y && track(engine, g, a0) == 1)
        quality = publish(engine, g, a0);
    state->hasPrevious = 1;

    engine->quality = quality;
    VIS2_OpticalTracker_Update_Gang(&g);
    if (engine->debugDisplay)
        VIS2_Debug_DisplayOpticalFlow(&g, &engine->picture);
    // Called on every frame, tracked or not, because the call itself advances the countdown.
    if (VIS2_OpticalFlow_SwitchAlgorithm(&g) == 1) {
        state->corner.switchCountdown = 5;
        engine->nextAlgorithm = ALGO_CORNER_TRACKING;
    }
    check_plausibility(engine, previousSquaredRate);
    // Comes after track, which needs g.previous to still be the earlier frame.
    VIS2_Pyramid2_Switch(&g.current, &g.previous);
    // Follows check_plausibility so that a rejected speed also takes the quality to 0.
    engine->quality *= engine->valid == 1 ? 1.0f : 0.0f;
}

// A second call finds a null state and returns. The gangs are embedded in the state, so their
// contents are released before it.
void VIS2_Free_MotionEngine(MotionEngine *engine)
{
    MotionEngineState *state = engine->state;
    if (!state)
        return;
    VIS2_OpticalTracker_Gang_Free(&state->optical);
    VIS2_CornerTracker_Gang_Free(&state->corner);
    free(state);
    engine->state = nullptr;
}

int32_t VIS2_OpticalFlow_SwitchAlgorithm(OpticalTrackerGang *gang)
{
    // The old value is tested, so a countdown of 15 gives 16 refusals, for 15 down to 0, if
    // nothing else changes it.
    const int32_t c = gang->switchCountdown--;
    if (c >= 0)
        return 0;
    const Vect2f &f = gang->lastValidFlow;
    // The flow must be shorter than 8 pixels: (5, 6) gives 61 and passes, (8, 0) gives 64 and
    // fails. The negated form also refuses a NaN.
    if (!(f.x * f.x + f.y * f.y < 64.0f))
        return 0;
    const MotionSums &s = gang->sums[1];
    if (s.n <= 200)
        return 0;
    // n is above 200 here, so the divisions are defined; each truncates on its own. With n = 300,
    // Sxx = 45000 and Syy = 22800, 150 + 76 = 226 passes.
    return s.Sxx / s.n + s.Syy / s.n > 225;
}

// Does nothing; track calls it at the start of each tracked frame.
void VIS2_OpticalFlow_Precompute(OpticalTrackerGang *) {}
