// The frame sequences of the vision benchmarks, and the digests of what the engine produces on
// them: the benchmarks time and count them, the tests hold their outputs to recorded digests.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "corner_scene.h"
#include "motion/motion.h"
#include "synthetic_frame.h"

namespace vision_testing
{

// The motion engine as the flight program runs it, on a floor moving along a circle of radius
// 4 pixels (about 0.8 pixel a frame) under a slow pitch and roll sway; 32 frames a period, so
// the sequence loops smoothly.
class MotionSequence
{
  public:
    MotionSequence();
    ~MotionSequence();
    MotionSequence(const MotionSequence &) = delete;
    MotionSequence &operator=(const MotionSequence &) = delete;

    // The next frame and its attitude entry, then the engine on it.
    void next();
    void compute();
    const MotionEngine &engine() const { return engine_; }
    // The engine's outputs, the optical-flow gang's sums and motions and the derotated pictures
    // of this frame, folded into h.
    uint64_t digestOutputs(uint64_t h) const;

  private:
    struct Frame {
        YuyvFrame picture;
        float increments[3];
    };
    std::vector<Frame> frames_;
    AttitudeArray *ring_;
    MotionEngine engine_{};
    uint32_t time_ = 0, index_ = 0;
};

// One corner-tracking frame as the engine would run it (search, track, replace, frame selection,
// robust translation), with 20 locked trackers following a floor of squares that moves one
// level-1 pixel a frame; the trackers are locked and their histories filled at construction.
class CornerSequence
{
  public:
    CornerSequence();
    ~CornerSequence();
    CornerSequence(const CornerSequence &) = delete;
    CornerSequence &operator=(const CornerSequence &) = delete;

    void next();
    void compute();
    const CornerTrackerGang &gang() const { return g_.gang; }
    const Vect3f &translation() const { return translation_; }
    // The translation, every tracker's positions, history and template, every predictor and
    // the corners found at level 2, folded into h.
    uint64_t digestOutputs(uint64_t h) const;

  private:
    struct Reduced {
        std::vector<uint8_t> level1, level2;
    };
    EngineGang g_;
    std::vector<Reduced> frames_;
    uint8_t *own1_, *own2_;
    AttitudeArray *ring_;
    Vect3f translation_{};
    uint32_t time_ = 0, index_ = 0;
};

// The digests of `frames` frames of a sequence, one a frame.
template <typename Sequence> std::vector<uint64_t> frameDigests(Sequence &sequence, int frames);

} // namespace vision_testing
