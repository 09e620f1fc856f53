/*
 * Runs the motion engine on rendered floor pictures whose motion is known and checks its
 * translation, speed, validity and quality. The fixture holds the attitude ring, the engine and
 * the current frame; a step stores a frame, hands its plane pointers to the engine, fills a new
 * ring entry with time and rotation increments, and then computes. The engine keeps history
 * between steps, so the first frame after an init gives no measurement, and tests that need a
 * fresh start call TearDown and SetUp themselves. Other tests call the algorithm switch directly
 * or check init and free outside the fixture.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <utility>

#include "motion/motion.h"
#include "flight_engine.h"
#include "synthetic_frame.h"

namespace
{

using vision_testing::Rotation;
using vision_testing::Texture;
using vision_testing::YuyvFrame;

constexpr float kMotionFocal = 153.5f;
constexpr int32_t kWidth = 160, kHeight = 120;
// The principal point is the centre of the 160 x 120 frame, and the renderer shares its focal
// length with expected_speed().
const vision_testing::Camera kCamera{kMotionFocal, 80, 60};
const Rotation kIdentity{1, 0, 0, 0, 1, 0, 0, 0, 1};

// Rate of a full-resolution image motion (mx, my) over dt milliseconds.
Vect3f expected_speed(double mx, double my, double dtMs)
{
    // Floor distance per pixel at a height of 1000, the value step() stores, times frames per
    // second. At 33 ms one pixel is 1000 / 153.5 * 1000 / 33, about 197.4.
    const double k = 1000.0 / kMotionFocal * 1000.0 / dtMs;
    // Floor moving down in the image is speed along the drone's x axis, and floor moving right is
    // speed along minus y.
    return Vect3f{float(my * k), float(-mx * k), 0.0f};
}

// The flight program's engine over 160 x 120 frames and a 16-entry ring.
class MotionEngineTest : public ::testing::Test
{
  protected:
    // A restart in the middle of a test leaves time_ running on, so stamps do not go back.
    void SetUp() override
    {
        // The ring has to exist before the engine is configured with it.
        ring_ = VIS2_Attitude_InitArray(16);
        vision_testing::configure_flight_engine(engine_, ring_);
        ASSERT_EQ(VIS2_Init_MotionEngine(&engine_), 1);
    }
    void TearDown() override
    {
        // The engine is freed before the ring it was configured with.
        VIS2_Free_MotionEngine(&engine_);
        VIS2_Attitude_ReleaseArray(ring_);
    }

    // One frame taken dtMs after the previous one, with the rotation increments since then.
    void step(YuyvFrame frame, uint32_t dtMs = 33, const float (&increments)[3] = {0, 0, 0})
    {
        // The engine receives bare pointers, so the frame moves into a member first and the
        // pointers are taken from there; the parameter is gone when step() returns.
        frame_ = std::move(frame);
        const PyramidLevel p = frame_.picture();
        engine_.picture.y = p.y;
        engine_.picture.u = p.u;
        engine_.picture.v = p.v;
        // The new entry is cleared and filled before the compute call, so that stamp and
        // increments belong to this frame.
        AttitudeEntry *a = VIS2_Attitude_MoveIndex(ring_);
        *a = AttitudeEntry{};
        for (int k = 0; k < 3; k++)
            a->increments[k] = increments[k];
        a->heightMm = 1000;
        // Stamps add up, so a dtMs of 0 repeats the stamp of the frame before.
        time_ += dtMs;
        a->timestampMs = time_;
        VIS2_Motion_Compute(&engine_);
    }
    YuyvFrame shifted(double mx, double my) const
    {
        return vision_testing::render_shifted(texture_, kWidth, kHeight, mx, my);
    }

    Texture texture_;
    AttitudeArray *ring_ = nullptr;
    MotionEngine engine_{};
    YuyvFrame frame_;
    uint32_t time_ = 5000;
};

TEST_F(MotionEngineTest, FirstFrameIsInvalidWithZeroOutputs)
{
    // An odd starting value shows that the compute call sets the field even on a frame with
    // nothing to compare against.
    engine_.nextAlgorithm = 7;
    step(shifted(0, 0));
    EXPECT_EQ(engine_.valid, 0);
    EXPECT_EQ(engine_.nextAlgorithm, ALGO_OPTICAL_FLOW);
    EXPECT_EQ(engine_.frameAlgorithm, ALGO_OPTICAL_FLOW);
    EXPECT_EQ(engine_.quality, 0.0f);
    for (float v : {engine_.translation.x, engine_.translation.y, engine_.translation.z,
                    engine_.speed.x, engine_.speed.y, engine_.speed.z})
        EXPECT_EQ(v, 0.0f);
}

TEST_F(MotionEngineTest, ShiftsGiveTranslationAndSpeed)
{
    // The last shift is a rate of about 5.83 * 197.4 = 1151, above the jump limit of 1000. It
    // passes because the frame before the first measurement is invalid, and afterwards the rate
    // stays level.
    const struct {
        double mx, my;
    } shifts[] = {{0.4, -0.7}, {-0.3, 0.2}, {1.6, 2.3}, {5, -3}};
    for (const auto &s : shifts) {
        SCOPED_TRACE(testing::Message() << "shift " << s.mx << ", " << s.my);
        TearDown();
        SetUp();
        step(shifted(0, 0));
        for (int k = 1; k <= 8; k++) {
            SCOPED_TRACE(k);
            // Each picture is rendered at k times the shift, so the motion between neighbouring
            // frames stays (mx, my).
            step(shifted(k * s.mx, k * s.my));
            EXPECT_EQ(engine_.valid, 1);
            EXPECT_EQ(engine_.quality, 0.5f);
            EXPECT_NEAR(engine_.translation.x, s.mx, 0.15);
            EXPECT_NEAR(engine_.translation.y, s.my, 0.15);
            EXPECT_EQ(engine_.translation.z, 0.0f);
            const Vect3f want = expected_speed(s.mx, s.my, 33);
            // The 0.15 pixel tolerance in units of speed, about 29.6.
            const double tolerance = 0.15 * 1000.0 / kMotionFocal * 1000.0 / 33;
            EXPECT_NEAR(engine_.speed.x, want.x, tolerance);
            EXPECT_NEAR(engine_.speed.y, want.y, tolerance);
            // The rate is the reported translation turned into the drone frame, per second.
            const Vect3f exact = expected_speed(engine_.translation.x, engine_.translation.y, 33);
            // Measurement error cancels out here, so the conversion itself is held to one part in
            // a thousand; the absolute term covers rates near 0.
            EXPECT_NEAR(engine_.speed.x, exact.x, 1e-3 * std::abs(exact.x) + 1e-3);
            EXPECT_NEAR(engine_.speed.y, exact.y, 1e-3 * std::abs(exact.y) + 1e-3);
        }
    }
}

TEST_F(MotionEngineTest, StillCameraMeasuresNoMotion)
{
    for (int k = 0; k < 4; k++)
        step(shifted(0, 0));
    EXPECT_EQ(engine_.valid, 1);
    EXPECT_NEAR(engine_.translation.x, 0.0, 0.02);
    EXPECT_NEAR(engine_.translation.y, 0.0, 0.02);
    // 0.02 pixel corresponds to a speed of about 3.9, which fits within 5.
    EXPECT_NEAR(engine_.speed.x, 0.0, 5.0);
    EXPECT_NEAR(engine_.speed.y, 0.0, 5.0);
}

// Camera-frame rotation of a drone pitch (nose up) or roll (right side down) of one frame: the
// downward camera then looks ahead or to the left, so the floor moves down or right in the image.
Rotation turn(bool pitch, double angle)
{
    const double c = std::cos(angle), s = std::sin(angle);
    // The quarter turn of the mounting swaps the axes: pitch turns about the camera's x axis and
    // roll about its y axis.
    if (pitch)
        return Rotation{1, 0, 0, 0, c, -s, 0, s, c};
    return Rotation{c, 0, -s, 0, 1, 0, s, 0, c};
}

TEST_F(MotionEngineTest, DerotationRemovesTheMeasuredTurn)
{
    const double mx = 0.5, my = -0.4;
    for (const bool pitch : {true, false})
        for (const double angle : {0.01, 0.03})
            for (const bool withIncrements : {true, false}) {
                SCOPED_TRACE(testing::Message() << (pitch ? "pitch " : "roll ") << angle
                                                << (withIncrements ? " measured" : " unmeasured"));
                TearDown();
                SetUp();
                const float measured = withIncrements ? float(angle) : 0.0f;
                // Pitch goes into entry 0 and roll into entry 1. The unmeasured runs leave both at
                // 0, so the engine sees the turn only in the picture.
                const float increments[3] = {pitch ? measured : 0.0f, pitch ? 0.0f : measured,
                                             0.0f};
                Rotation r = kIdentity;
                step(vision_testing::render_moved(texture_, kWidth, kHeight, kCamera, r, 0, 0));
                for (int k = 1; k <= 4; k++) {
                    SCOPED_TRACE(k);
                    // r is the total turn since the first frame, whereas the increments describe
                    // one frame, so the same array fits each of these steps.
                    r = vision_testing::multiply(r, turn(pitch, angle));
                    step(vision_testing::render_moved(texture_, kWidth, kHeight, kCamera, r, k * mx,
                                                      k * my),
                         33, increments);
                    ASSERT_EQ(engine_.valid, 1);
                    // What the turn adds to the flow when it is not removed.
                    const double left = withIncrements ? 0.0 : kMotionFocal * angle;
                    // An unmeasured turn of 0.03 adds about 153.5 * 0.03 = 4.6 pixels, and a fifth
                    // of that, 0.92, is allowed because focal length times angle is only an
                    // approximation across the picture.
                    const double tolerance = withIncrements ? 0.2 : 0.2 * kMotionFocal * angle;
                    // Roll shows up in x and pitch in y, on top of the real shift.
                    EXPECT_NEAR(engine_.translation.x, mx + (pitch ? 0.0 : left), tolerance);
                    EXPECT_NEAR(engine_.translation.y, my + (pitch ? left : 0.0), tolerance);
                }
            }
}

// A rate above 5000 (1 pixel in 1 ms is 6515) is dropped, equal stamps give no rate; both keep
// the translation.
TEST_F(MotionEngineTest, SecondFrameRateChecks)
{
    // At 1 ms the shift (1, 0.5) is a rate of about 1.118 * 6515 = 7284, so validity and quality
    // fall to 0. At 0 ms the speed is also 0, but the frame stays valid.
    const struct {
        uint32_t dtMs;
        uint8_t valid;
        float quality;
    } cases[] = {{1, 0, 0.0f}, {0, 1, 0.5f}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.dtMs);
        TearDown();
        SetUp();
        step(shifted(0, 0));
        step(shifted(1, 0.5), c.dtMs);
        EXPECT_EQ(engine_.valid, c.valid);
        EXPECT_EQ(engine_.quality, c.quality);
        EXPECT_EQ(engine_.speed.x, 0.0f);
        EXPECT_EQ(engine_.speed.y, 0.0f);
        EXPECT_NEAR(engine_.translation.x, 1.0, 0.15);
        EXPECT_NEAR(engine_.translation.y, 0.5, 0.15);
    }
}

// The jump test compares with the previous frame's published rate.
TEST_F(MotionEngineTest, RateJumpsAboveOneThousandAreRejected)
{
    // A shift of 6.585 pixels per frame is a rate of 1300 at 33 ms.
    const double mx = 0, my = 1300.0 / (1000.0 / kMotionFocal * 1000.0 / 33);
    // The previous rate is set below the coming one (about 1300) by `jump`.
    const struct {
        float jump;
        uint8_t previousValid;
        uint8_t valid;
    } cases[] = {
        {1100, 1, 0}, // 200 then 1300
        {950, 1, 1},  // 200 then 1150
        {1300, 1, 1}, // no previous rate
        {1200, 0, 1}, // after an invalid frame nothing is compared
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "jump " << c.jump << " after valid " << int(c.previousValid));
        TearDown();
        SetUp();
        step(shifted(0, 0));
        step(shifted(mx, my));
        step(shifted(2 * mx, 2 * my));
        // The third frame must be valid with a rate near 1300, or the rates set below would not
        // stand for the jumps in the table.
        ASSERT_EQ(engine_.valid, 1);
        const float rate = std::hypot(engine_.speed.x, engine_.speed.y);
        ASSERT_NEAR(rate, 1300, 30);
        // Replaces the published speed that the next frame is compared with. Subtracting from the
        // measured rate keeps the jump as listed: 1100 leaves about 200 and 950 about 350. For
        // 1300 it is set to exactly 0, where the subtraction could leave a small remainder. The
        // shift is along y, so its speed lies on x as well.
        engine_.speed = Vect3f{c.jump == 1300 ? 0.0f : rate - c.jump, 0, 0};
        engine_.valid = c.previousValid;
        step(shifted(3 * mx, 3 * my));
        EXPECT_EQ(engine_.valid, c.valid);
        // A rejected frame still reports its translation.
        EXPECT_NEAR(engine_.translation.y, my, 0.15);
        if (!c.valid) {
            EXPECT_EQ(engine_.speed.x, 0.0f);
            EXPECT_EQ(engine_.speed.y, 0.0f);
            EXPECT_EQ(engine_.quality, 0.0f);
        }
    }
}

TEST_F(MotionEngineTest, SwitchAlgorithmWaitsSixteenFrames)
{
    // The switch works on the engine's internal state, so sums and flow are set by hand and no
    // pictures are needed.
    OpticalTrackerGang &g = engine_.state->optical;
    // These calls use up the waiting period, so the first case below is the 17th call and may
    // return 1.
    for (int k = 0; k < 16; k++) {
        g.sums[1] = MotionSums{10000, 0, 10000, 0, 0, 0, 0, 300};
        EXPECT_EQ(VIS2_OpticalFlow_SwitchAlgorithm(&g), 0) << k;
    }
    // The squared gradients are added per sample: 120 + 106 = 226 is enough, 120 + 105 = 225 is
    // not. The last two cases have ample gradients, so only the sample count or the flow can
    // refuse them.
    const struct {
        Vect2f flow;
        MotionSums sums;
        int32_t result;
    } cases[] = {
        {{1, 1}, {300 * 120, 0, 300 * 106, 0, 0, 0, 0, 300}, 1},
        {{1, 1}, {300 * 120, 0, 300 * 105, 0, 0, 0, 0, 300}, 0}, // 225 is not above
        {{1, 1}, {300 * 120, 0, 300 * 120, 0, 0, 0, 0, 200}, 0}, // too few samples
        {{8, 0}, {300 * 120, 0, 300 * 120, 0, 0, 0, 0, 300}, 0}, // too fast
    };
    for (const auto &c : cases) {
        g.lastValidFlow = c.flow;
        g.sums[1] = c.sums;
        EXPECT_EQ(VIS2_OpticalFlow_SwitchAlgorithm(&g), c.result);
    }
}

TEST_F(MotionEngineTest, DebugDisplayDrawsTheFlow)
{
    // The engine draws into the frame it was given, which is why frame_ can be read back
    // afterwards.
    engine_.debugDisplay = 1;
    step(shifted(0, 0));
    step(shifted(0, 0));
    // No motion: the segment's ends coincide and nothing is drawn.
    for (int32_t x = 0; x < kWidth; x++)
        for (int32_t y = 0; y < kHeight; y++)
            ASSERT_NE(frame_.luma(x, y), 0) << x << ", " << y;
    step(shifted(1, 0));
    // Drawn pixels have luma 0. This one lies five columns right of the centre, although the
    // motion is a single pixel.
    EXPECT_EQ(frame_.luma(85, 60), 0);
}

TEST(MotionEngineInitDeathTest, MissingCameraParametersAreFatal)
{
    // Each case clears one parameter and keeps the other two, so each missing value has to be
    // noticed by itself.
    const struct {
        float focal;
        int32_t cx, cy;
    } cases[] = {{0, 80, 60}, {153.5f, 0, 60}, {153.5f, 80, 0}};
    for (const auto &c : cases) {
        MotionEngine e{};
        e.picture.width = kWidth;
        e.picture.height = kHeight;
        e.focal = c.focal;
        e.cx = c.cx;
        e.cy = c.cy;
        EXPECT_DEATH(VIS2_Init_MotionEngine(&e), "Focal, cx or cy of input camera aren't defined");
    }
}

TEST(MotionEngineFree, ReleasesStateAndAllowsAgain)
{
    AttitudeArray *ring = VIS2_Attitude_InitArray(16);
    MotionEngine e;
    vision_testing::configure_flight_engine(e, ring);
    e.shareFrame = 0; // a planar copy of each frame
    // The second round initialises the same engine without configuring it again, so free has to
    // leave the settings in place.
    for (int round = 0; round < 2; round++) {
        VIS2_Init_MotionEngine(&e);
        EXPECT_EQ(e.picture.format, FORMAT_INTERLACED);
        YuyvFrame f = vision_testing::render_shifted(Texture(), kWidth, kHeight, 0, 0);
        const PyramidLevel p = f.picture();
        e.picture.y = p.y;
        e.picture.u = p.u;
        e.picture.v = p.v;
        VIS2_Attitude_MoveIndex(ring)->timestampMs = 100 * round;
        // A planar copy of level 0 is there from init: the first frame is still the first.
        VIS2_Motion_Compute(&e);
        // In the second round this also shows that no history survived the free.
        EXPECT_EQ(e.valid, 0);
        VIS2_Free_MotionEngine(&e);
        EXPECT_EQ(e.state, nullptr);
    }
    // The ring belongs to the test: it serves both rounds and is released once, after the engine
    // is done with it.
    VIS2_Attitude_ReleaseArray(ring);
}

} // namespace
