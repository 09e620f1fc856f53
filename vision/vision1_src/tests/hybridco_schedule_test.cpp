/*
 * Checks how the hybridco family shares frames between its optical and its corner gang. The
 * fixture builds an engine over one grey picture and writes the optical sums by hand, then frame()
 * plays one frame: it calls the tracking selector until null, then the replacing selector until
 * null. The tests read the resulting schedule from the state that survives between those calls,
 * which s() reaches.
 */
#include <gtest/gtest.h>

#include "corner_gang_support.h"
#include "vision1_src/Optical/vision1_optical_tracker.h"
#include "vision1_src/vision1_gang_families.h"

namespace
{

// The hybridco family over a flat picture, its iterators driven to their null each frame
// without running the gangs; the optical measurement is set by hand.
struct Hybridco : testing::Test {
    std::vector<uint8_t> fed = std::vector<uint8_t>(176 * 144, 90);
    Vision1TrackerEngine engine{};
    Vision1Result result{};

    void SetUp() override
    {
        engine.picture =
            Vision1Picture{1, 176, 144, 0, fed.data(), nullptr, nullptr, 0, 0, 176, 88, 88};
        engine.result = &result;
        vision1_init_reduced_pictures(&engine);
        ASSERT_EQ(vision1_init_hybridco_gang(&engine), 1);
        textured(true);
    }
    void TearDown() override
    {
        vision1_release_hybridco_gang(&engine);
        vision1_free_reduced_pictures(&engine);
    }
    Vision1HybridcoState &s() { return *vision1_hybridco_state(); }
    void textured(bool yes)
    {
        Vision1OpticalGangState *o = vision1_optical_state(&s().gangs[VISION1_HYBRIDCO_OPTICAL]);
        // With true, 300 pixels carry a mean of 200 in both gradient sums, 400 together; with
        // false, both the x sum and the pixel count drop to 0.
        o->sums[VISION1_LEVEL_HALF] = {yes ? 300 * 200 : 0, 0, 300 * 200, 0, 0, 0, 0,
                                       yes ? 300 : 0};
    }
    // One frame; returns the gang that was tracked.
    int32_t frame()
    {
        Vision1Gang *tracked = vision1_select_next_hybridco_gang_for_tracking(&engine);
        EXPECT_NE(tracked, nullptr);
        // The gangs are not run here, so the count is cleared by hand to stand for a frame in
        // which no tracker was selected.
        engine.selectedCount = 0;
        EXPECT_EQ(vision1_select_next_hybridco_gang_for_tracking(&engine), nullptr);
        int32_t replaced = 0;
        while (vision1_select_next_hybridco_gang_for_replacing(&engine))
            replaced++;
        EXPECT_GE(replaced, 1);
        // Pointer difference within the gangs array, giving an index that compares directly with
        // VISION1_HYBRIDCO_OPTICAL and VISION1_HYBRIDCO_CORNER.
        return int32_t(tracked - s().gangs);
    }
};

TEST_F(Hybridco, HoldsOpticalFifteenFramesThenCornersFiveThenOpticalThirty)
{
    EXPECT_EQ(translation_method, 5);
    for (int32_t f = 1; f <= 15; f++) {
        SCOPED_TRACE(f);
        EXPECT_EQ(frame(), VISION1_HYBRIDCO_OPTICAL);
        // The flag read after a frame already describes the next one: it falls to 0 at the end of
        // frame 15, and frame 16 is the first corner frame.
        EXPECT_EQ(s().opticalWanted, f < 15 ? 1 : 0);
    }
    EXPECT_EQ(s().holdFrames, 5);
    // No corner can be chosen on the flat picture: after the hold the engine falls back.
    for (int32_t f = 1; f <= 5; f++) {
        SCOPED_TRACE(f);
        EXPECT_EQ(frame(), VISION1_HYBRIDCO_CORNER);
        EXPECT_EQ(translation_method, 3);
        EXPECT_EQ(s().opticalWanted, f < 5 ? 0 : 1);
    }
    EXPECT_EQ(s().holdFrames, 30);
    for (int32_t f = 1; f <= 30; f++) {
        SCOPED_TRACE(f);
        EXPECT_EQ(frame(), VISION1_HYBRIDCO_OPTICAL);
        EXPECT_EQ(s().opticalWanted, f < 30 ? 1 : 0);
    }
}

TEST_F(Hybridco, ResettingYieldsTheOpticalGangAloneOrBoth)
{
    EXPECT_EQ(vision1_select_next_hybridco_gang_for_resetting(&engine), &s().gangs[1]);
    EXPECT_EQ(vision1_select_next_hybridco_gang_for_resetting(&engine), nullptr);
    // The null before this line ended one round, so the next call starts a new one under the
    // changed flag.
    s().opticalWanted = 0;
    EXPECT_EQ(vision1_select_next_hybridco_gang_for_resetting(&engine), &s().gangs[0]);
    EXPECT_EQ(vision1_select_next_hybridco_gang_for_resetting(&engine), &s().gangs[1]);
    EXPECT_EQ(vision1_select_next_hybridco_gang_for_resetting(&engine), nullptr);
}

TEST_F(Hybridco, FilteredMotionFollowsValidFramesAndDecaysOtherwise)
{
    result.valid = 1;
    engine.screenTranslation = {100.0f, 0.0f};
    frame();
    // A valid frame adds 0.0099 of the translation, here 100 * 0.0099 = 0.99.
    EXPECT_FLOAT_EQ(s().filteredMotion[0], 0.99f);
    result.valid = 0;
    frame();
    // The translation of 100 is still set, but an invalid frame ignores it and just multiplies the
    // old value by 0.9801.
    EXPECT_FLOAT_EQ(s().filteredMotion[0], 0.99f * 0.9801f);
}

} // namespace
