/*
 * Tests the optical gang from picture to position, then its parts alone. The fixture draws a
 * synthetic texture at a chosen shift and feed() runs a whole frame, so a test needs one frame as
 * reference and a second to measure motion. The remaining tests call the shift prediction, the
 * seed, the solver and the vignetting correction directly with numbers small enough to work out by
 * hand.
 */
#include <gtest/gtest.h>

#include <math.h>

#include <vector>

#include "vision1_src/Optical/vision1_optical_tracker.h"
#include "vision1_src/vision1_reduced_pictures.h"

namespace
{

// Smooth texture with a sub-pixel shift, sampled analytically.
uint8_t texture(float x, float y)
{
    // The two waves add at most 90 to either side of 128, so values stay within 38 to 218 and the
    // cast to a byte never wraps.
    const float v = 128.0f + 50.0f * sinf(x * 0.21f + 0.7f * sinf(y * 0.13f)) +
                    40.0f * cosf(y * 0.17f - 0.5f * cosf(x * 0.09f));
    return uint8_t(v);
}

// An engine over a 320 x 240 picture with its reduced copies and an optical gang.
struct OpticalGang : testing::Test {
    std::vector<uint8_t> fed;
    Vision1TrackerEngine engine{};
    Vision1Result result{};
    Vision1Gang gang{};

    void SetUp() override
    {
        // Sized before its address goes into the engine; feed() later writes in place, so the
        // pointer stays valid.
        fed.assign(320 * 240, 0);
        engine.picture =
            Vision1Picture{1, 320, 240, 0, fed.data(), nullptr, nullptr, 0, 0, 320, 160, 160};
        engine.result = &result;
        vision1_init_reduced_pictures(&engine);
        vision1_init_optical_tracker_gang(&engine, &gang);
    }
    void TearDown() override
    {
        vision1_release_optical_tracker_gang(&engine, &gang);
        vision1_free_reduced_pictures(&engine);
    }
    Vision1OpticalGangState *state() { return vision1_optical_state(&gang); }
    Vision1TrackerHead &head() { return vision1_optical_trackers(&gang)->head; }
    // One frame through the gang: reduction, blocklines, update, replacement.
    int32_t feed(float dx, float dy, bool flat = false)
    {
        for (int32_t y = 0; y < 240; y++)
            for (int32_t x = 0; x < 320; x++)
                fed[y * 320 + x] = flat ? 90 : texture(float(x) - dx, float(y) - dy);
        vision1_reduce_pictures(&engine);
        // Fifteen blocklines of 16 rows cover the 240 rows.
        for (int32_t b = 0; b < 15; b++)
            vision1_blockline_prepare_pictures(&engine, &gang, b);
        const int32_t valid = vision1_update_optical_tracker_gang(&engine, &gang);
        vision1_replace_optical_tracker_gang(&engine, &gang);
        // Comes last because it turns this frame's reduced pictures into the previous ones that
        // the next update compares with.
        vision1_switch_pointers(&engine);
        return valid;
    }
};

TEST_F(OpticalGang, TrackerSitsAtThePictureCentre)
{
    EXPECT_EQ(head().position[0].x, 160);
    EXPECT_EQ(head().position[1].y, 120);
    EXPECT_EQ(state()->currentEighth.width, 40);
    EXPECT_EQ(state()->currentQuarter.height, 60);
}

TEST_F(OpticalGang, SubPixelShiftIsRecovered)
{
    // Serves as the reference picture; its return value says nothing about the shift and is
    // ignored.
    feed(0, 0);
    result.valid = 1;
    const float shift[2] = {1.6f, -0.8f};
    ASSERT_EQ(feed(shift[0], shift[1]), 1);
    EXPECT_EQ(engine.selectedCount, 1);
    // Slot 0 holds the newest position and slot 1 the one before, so their difference is the
    // motion of the last frame.
    EXPECT_NEAR(head().positionF[0].x - head().positionF[1].x, shift[0], 0.2f);
    EXPECT_NEAR(head().positionF[0].y - head().positionF[1].y, shift[1], 0.2f);
}

TEST_F(OpticalGang, FlatPictureIsInvalidAndTheTrackerStays)
{
    feed(0, 0, true);
    result.valid = 1;
    EXPECT_EQ(feed(0, 0, true), 0);
    EXPECT_EQ(result.valid, 0);
    EXPECT_EQ(engine.selectedCount, 0);
    for (const auto &s : state()->sums)
        EXPECT_EQ(s.count, 0);
    EXPECT_EQ(head().positionF[0].x, head().positionF[1].x);
    EXPECT_EQ(head().position[0].y, head().position[1].y);
}

TEST_F(OpticalGang, PredictionShiftsRoundAwayFromZero)
{
    // 1.25 must come out as 3, which fits a doubling to 2.5 with halves rounded away from zero;
    // truncation would give 2 and -2.
    const float predicted[2] = {1.25f, -1.25f};
    Vision1MotionSums sums;
    vision1_get_dominant_motion(&state()->levels[VISION1_LEVEL_EIGHTH], predicted, &sums);
    EXPECT_EQ(sums.shiftX, 3);
    EXPECT_EQ(sums.shiftY, -3);
}

TEST_F(OpticalGang, SeedFromTimingAndLastFlows)
{
    result.valid = 1;
    // Half the flow, divided by 16 and multiplied by the new interval over the old one: 33.3 / 33
    // here, about 0.0315 in all.
    const float scale = 0.5f * 33.3f / (33.0f * 16.0f);
    // Chosen so that the unlimited seed is exactly (3, 4), of length 5; the cap at length 2 then
    // multiplies it by 2 / 5.
    state()->lastFlow[0] = 3.0f / scale;
    state()->lastFlow[1] = 4.0f / scale;
    engine.timestampMs[2] = 0;
    engine.timestampMs[1] = 33;
    engine.timestampMs[0] = 83; // 50 ms counts as 33.3
    float seed[2];
    vision1_optical_seed(&engine, state(), seed);
    EXPECT_NEAR(seed[0], 1.2f, 1e-4f); // (3, 4) rescaled to length 2
    EXPECT_NEAR(seed[1], 1.6f, 1e-4f);
    // Gives a seed of about 0.095, well under the cap, so the plain scaling shows.
    state()->lastFlow[0] = 3.0f;
    state()->lastFlow[1] = 0.0f;
    vision1_optical_seed(&engine, state(), seed);
    EXPECT_NEAR(seed[0], 3.0f * scale, 1e-5f);
    // The old interval becomes 0 and offers no rate to scale by, so the seed has to be zero rather
    // than a division result.
    engine.timestampMs[2] = 33; // equal stamps
    vision1_optical_seed(&engine, state(), seed);
    EXPECT_EQ(seed[0], 0.0f);
    // The stamps are made good again below, which leaves the invalid result as the sole reason for
    // a zero seed.
    result.valid = 0;
    engine.timestampMs[2] = 0;
    vision1_optical_seed(&engine, state(), seed);
    EXPECT_EQ(seed[0], 0.0f);
}

TEST(OpticalSolve, CorrectionOfTwoIsAcceptedMoreIsNot)
{
    // sxx = syy = 100, sxy = 0: u = -sxt / 100, v = -syt / 100.
    const struct {
        // A correction of exactly 2 passes and 2.01 fails; the last case has a correction of 1 but
        // fails on its 3 pixels.
        int32_t sxt, count, solved;
    } cases[] = {{-200, 10, 1}, {-201, 10, 0}, {-100, 3, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sxt);
        const Vision1MotionSums sums{100, 0, 100, c.sxt, 0, 1, -1, c.count};
        float flow[2];
        EXPECT_EQ(vision1_solve_motion_params(&sums, flow), c.solved);
        // The flow is the shift plus the correction, 1 + 2 = 3 in the first case. A refused
        // solution still writes the flow, as the bare shift.
        EXPECT_FLOAT_EQ(flow[0], c.solved ? 1.0f - float(c.sxt) / -100.0f * -1.0f : 1.0f);
        EXPECT_FLOAT_EQ(flow[1], -1.0f);
    }
}

TEST(OpticalVignetting, GainsApplyToOneBlocklineAndSaturate)
{
    std::vector<uint8_t> pixels(8 * 4, 100);
    Vision1Picture p{1, 8, 4, 0, pixels.data(), nullptr, nullptr, 0, 0, 8, 4, 4};
    std::vector<float> gains(32, 1.5f);
    gains[16] = 3.0f;
    // Blockline 1 of 2 rows covers rows 2 and 3, pixels 16 to 31. The gains are indexed by the
    // pixel's place in the whole picture, so gains[16] meets pixels[16].
    vision1_picture_correct_vignetting(&p, gains.data(), 1, 2);
    EXPECT_EQ(pixels[15], 100); // blockline 0 untouched
    EXPECT_EQ(pixels[16], 255); // 300 saturates
    EXPECT_EQ(pixels[17], 150);
}

} // namespace
