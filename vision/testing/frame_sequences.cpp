/*
 * Feeds the motion engine and the corner tracker with looping synthetic frames and digests what
 * they produce. Both constructors build their whole loop of frames up front, so next() has only to
 * repoint picture planes and add an attitude entry to the ring, and compute() runs the vision code
 * alone. The calls go next(), compute(), digestOutputs(), as frameDigests() makes them: compute()
 * works on whatever next() last set, and the digest reads the state compute() left behind. That
 * state carries over, so a digest also depends on the frames run before it.
 */
#include "frame_sequences.h"

#include <cmath>
#include <numbers>

#include "flight_engine.h"
#include "motion/corner_tracking.h"
#include "motion/translation.h"
#include "recorded_digests.h"

namespace vision_testing
{

namespace
{

using recorded_digests::fold;

constexpr int32_t kWidth = 160, kHeight = 120;
// Has to agree with the focal length in configure_flight_engine(): the frames are rendered with
// this value and the engine measures them with its own.
constexpr float kFocal = 153.5f;
constexpr int kMotionFrames = 32;
constexpr int32_t kCornerFrames = 16; // one period of the floor at 1 level-1 pixel a frame

// Pitch then roll, in the camera frame (see the engine tests for the signs).
Rotation turn(double pitch, double roll)
{
    const double cp = std::cos(pitch), sp = std::sin(pitch);
    const double cr = std::cos(roll), sr = std::sin(roll);
    // The pitch matrix stands on the left, so a ray meets the roll matrix first. With pitch 0.01
    // and no roll, project() sends the centre pixel (80, 60) to y = 60 - 153.5 * tan(0.01), about
    // 58.5.
    return multiply(Rotation{1, 0, 0, 0, cp, -sp, 0, sp, cp},
                    Rotation{cr, 0, -sr, 0, 1, 0, sr, 0, cr});
}

} // namespace

MotionSequence::MotionSequence() : frames_(kMotionFrames), ring_(VIS2_Attitude_InitArray(16))
{
    const Texture texture;
    const Camera camera{kFocal, 80, 60};
    const auto sway = [](int k, double amplitude, double phase) {
        return amplitude * std::sin(2.0 * std::numbers::pi * k / kMotionFrames + phase);
    };
    for (int k = 0; k < kMotionFrames; k++) {
        const double a = 2.0 * std::numbers::pi * k / kMotionFrames;
        const double pitch = sway(k, 0.01, 0.0), roll = sway(k, 0.008, 1.0);
        frames_[k].picture = render_moved(texture, kWidth, kHeight, camera, turn(pitch, roll),
                                          4.0 * std::cos(a), 4.0 * std::sin(a));
        // The turn since the previous frame. For k = 0 that is the last frame of the preceding
        // lap: sway(-1) equals sway(31), as the sine has a period of 32 frames, so the attitude
        // does not jump where the loop closes.
        frames_[k].increments[0] = float(pitch - sway(k - 1, 0.01, 0.0));
        frames_[k].increments[1] = float(roll - sway(k - 1, 0.008, 1.0));
        frames_[k].increments[2] = 0.0f;
    }
    // Replaces the whole engine with a fresh MotionEngine, so it has to come before the init call,
    // whose results it would otherwise wipe.
    configure_flight_engine(engine_, ring_);
    VIS2_Init_MotionEngine(&engine_);
}

MotionSequence::~MotionSequence()
{
    VIS2_Free_MotionEngine(&engine_);
    VIS2_Attitude_ReleaseArray(ring_);
}

void MotionSequence::next()
{
    Frame &f = frames_[index_++ % kMotionFrames];
    const PyramidLevel p = f.picture.picture();
    // The engine gets pointers into frames_, not a copy, so that storage has to stay in place
    // while the engine runs.
    engine_.picture.y = p.y;
    engine_.picture.u = p.u;
    engine_.picture.v = p.v;
    *VIS2_Attitude_MoveIndex(ring_) = AttitudeEntry{
        {0, 0, 0}, {f.increments[0], f.increments[1], f.increments[2]}, 1000, time_ += 33};
}

void MotionSequence::compute()
{
    VIS2_Motion_Compute(&engine_);
}

uint64_t MotionSequence::digestOutputs(uint64_t h) const
{
    h = fold(h, engine_.translation);
    h = fold(h, engine_.speed);
    h = fold(h, engine_.valid);
    h = fold(h, engine_.quality);
    h = fold(h, engine_.frameAlgorithm);
    h = fold(h, engine_.nextAlgorithm);
    const OpticalTrackerGang &g = engine_.state->optical;
    h = fold(h, g.frameRotation);
    h = fold(h, g.droneToNed);
    h = fold(h, g.sums);
    h = fold(h, g.levelMotion);
    h = fold(h, g.safeMotion);
    h = fold(h, g.tracked);
    h = fold(h, g.indicator);
    h = fold(h, g.lastValidFlow);
    h = fold(h, g.switchCountdown);
    for (const Extents &e : g.extents) {
        h = fold(h, e.first);
        h = fold(h, e.last);
    }
    for (const OpticalZone &z : g.zones) {
        h = fold(h, z.sums);
        h = fold(h, z.levelMotion);
        h = fold(h, z.tracked);
    }
    for (int32_t i = 0; i < g.rectified.config.levelCount; i++) {
        const PyramidLevel &l = g.rectified.levels[i];
        h = fold(h, l.y, size_t(l.width) * size_t(l.height));
    }
    return h;
}

// g_ is declared before own1_ and own2_, so it is already built when they save its luma pointers.
CornerSequence::CornerSequence()
    : frames_(kCornerFrames), own1_(g_.gang.pyramid[1].y), own2_(g_.gang.pyramid[2].y),
      ring_(VIS2_Attitude_InitArray(16))
{
    PyramidLevel &l1 = g_.gang.pyramid[1], &l2 = g_.gang.pyramid[2];
    for (int32_t k = 0; k < kCornerFrames; k++) {
        // A shift of 2 * k pixels at full size is k pixels at level 1. The reductions have to be
        // finished before the first next(), which points the luma of levels 1 and 2 away from the
        // gang's own buffers.
        YuyvFrame f = interlaced_of(squares_floor(160, 120, 2 * k, 0));
        reduce_into_gang(g_.gang, f.picture());
        // The interlaced blocks whole: the luma starts one byte in.
        frames_[k].level1.assign(l1.u, l1.u + 2 * l1.width * l1.height);
        frames_[k].level2.assign(l2.u, l2.u + 2 * l2.width * l2.height);
    }
    // Lock the trackers and fill their histories.
    for (int warm = 0; warm < 6; warm++) {
        next();
        compute();
    }
}

CornerSequence::~CornerSequence()
{
    // Give the gang its own luma pointers back before the members are destroyed: frames_ goes
    // before g_, which would otherwise be left pointing into freed vectors.
    g_.gang.pyramid[1].y = own1_;
    g_.gang.pyramid[2].y = own2_;
    VIS2_Attitude_ReleaseArray(ring_);
}

void CornerSequence::next()
{
    Reduced &f = frames_[index_++ % kCornerFrames];
    g_.gang.pyramid[1].y = f.level1.data() + 1;
    g_.gang.pyramid[2].y = f.level2.data() + 1;
    *VIS2_Attitude_MoveIndex(ring_) = AttitudeEntry{{0, 0, 0}, {0, 0, 0}, 1000, time_ += 33};
}

void CornerSequence::compute()
{
    CornerTrackerGang &gang = g_.gang;
    VIS2_CornerTracking_Precompute(&gang);
    VIS2_CornerTracking_Track(&gang);
    VIS2_CornerTracking_Replace(&gang);
    CornerTracker *trackers[20];
    PositionPredictor *predictors[20];
    int32_t count = 0, depth = 0;
    // When no frames are selected, translation_ keeps its earlier value, and digestOutputs() folds
    // that in.
    if (corner_tracking_select_frames(&gang, ring_, trackers, predictors, &count, &depth))
        VIS2_Translation_IRLSf(trackers, nullptr, count, depth, ring_, kFocal, 80, 60,
                               &translation_);
}

uint64_t CornerSequence::digestOutputs(uint64_t h) const
{
    const CornerTrackerGang &gang = g_.gang;
    h = fold(h, translation_);
    for (int32_t i = 0; i < gang.lists->trackerCount; i++) {
        const CornerTracker &t = gang.trackers[i];
        h = fold(h, t.positions);
        h = fold(h, t.subpixel);
        h = fold(h, t.locked);
        h = fold(h, t.history);
        h = fold(h, t.matchCount);
        h = fold(h, t.level);
        h = fold(h, t.templ);
        h = fold(h, t.bestSad);
        h = fold(h, t.patchAttempts);
        h = fold(h, gang.predictors[i]);
    }
    const CornerList &corners = gang.lists->levelLists[2];
    h = fold(h, corners.count);
    // Only the first count corners are hashed, as the entries past them are not results of this
    // frame.
    return fold(h, corners.corners, sizeof(Vect2i) * size_t(corners.count));
}

template <typename Sequence> std::vector<uint64_t> frameDigests(Sequence &sequence, int frames)
{
    std::vector<uint64_t> digests;
    for (int k = 0; k < frames; k++) {
        sequence.next();
        sequence.compute();
        // Each digest starts from the same constant and not from the previous digest, so the
        // values can be compared frame by frame.
        digests.push_back(sequence.digestOutputs(recorded_digests::start));
    }
    return digests;
}

// The template body is in this source file, so other files can link only to the instantiations
// named here; another sequence class needs its own line.
template std::vector<uint64_t> frameDigests(MotionSequence &, int);
template std::vector<uint64_t> frameDigests(CornerSequence &, int);

} // namespace vision_testing
