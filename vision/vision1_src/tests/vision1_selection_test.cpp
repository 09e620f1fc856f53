/*
 * Tests which frame distance and which trackers the selection functions choose for measuring
 * motion. The corner fixture gives each tracker a straight path over five slots, and the tests
 * then bend a path, change the attitude or mark trackers as golden. Results are read from the
 * engine: subSampling for the distance, selected and goldenTrackers for the lists. Further tests
 * cover the speed threshold, the suitability of a picture for corners and the block variant.
 */
#include <gtest/gtest.h>

#include <math.h>

#include <vector>

#include "vision1_src/Block/vision1_block_tracker.h"
#include "vision1_src/Corner/corner_records.h"
#include "vision1_src/Optical/vision1_optical_tracker.h"
#include "vision1_src/vision1_selection.h"

namespace
{

// A corner gang of hand-set trackers, each moving by a constant step per frame.
struct CornerSelection : testing::Test {
    Vision1TrackerEngine engine{};
    Vision1CornerGangState state{};
    std::vector<Vision1CornerTracker> trackers;
    Vision1Gang gang{};

    void use(int32_t n)
    {
        // Must come before move(). The assignment may move the storage, so the gang's pointer is
        // set again afterwards; trackers that are never moved keep all slots invalid and take no
        // part.
        trackers.assign(size_t(n), Vision1CornerTracker{});
        state.trackerCount = n;
        gang.state = &state;
        gang.trackers = trackers.data();
    }
    // Tracker i moved by `step` pixels per frame over every slot.
    void move(int32_t i, Vect2f step)
    {
        Vision1TrackerHead &h = trackers[size_t(i)].head;
        for (int32_t k = 0; k < 5; k++) {
            // Slot 0 is the newest and ends at (100, 100) for each tracker; slot k lies k steps
            // back, so a step of 2.5 puts slot 1 at 97.5.
            h.positionF[k] = {100.0f - step.x * float(k), 100.0f - step.y * float(k)};
            h.position[k] = {int32_t(lroundf(h.positionF[k].x)),
                             int32_t(lroundf(h.positionF[k].y))};
            h.slotValid[k] = 1;
        }
    }
};

TEST_F(CornerSelection, AttitudeChangeAboveTheToleranceChoosesNothingButHybridcoRetries)
{
    use(5);
    for (int32_t i = 0; i < 5; i++)
        move(i, {2.5f, 0.0f});
    // Slot 0 stays at 0, so the change is 0.15 at each of the four distances and no larger
    // distance could help.
    for (int32_t k = 1; k < 5; k++)
        engine.yaw[k] = 0.15f;
    EXPECT_EQ(vision1_select_best_sub_sampling_corner(&engine, &gang), 0);
    EXPECT_EQ(engine.subSampling, 0);
    EXPECT_EQ(engine.selectedCount, 0);
    EXPECT_EQ(vision1_select_hybridco_best_sub_sampling_corner(&engine, &gang), 1);
    EXPECT_EQ(engine.subSampling, 1);
    EXPECT_EQ(engine.selectedCount, 5);
}

TEST_F(CornerSelection, NonFiniteAttitudeEndsTheRetriesAtThatLevel)
{
    use(5);
    for (int32_t i = 0; i < 5; i++)
        move(i, {1.0f, 0.0f});
    // Spoils distance 2 while distance 1 is still usable, so the search keeps 1. The NaN in slot 1
    // below spoils the first distance too and nothing is chosen.
    engine.roll[2] = INFINITY;
    EXPECT_EQ(vision1_select_hybridco_best_sub_sampling_corner(&engine, &gang), 1);
    EXPECT_EQ(engine.subSampling, 1);
    engine.roll[1] = NAN;
    EXPECT_EQ(vision1_select_hybrid_best_sub_sampling_corner(&engine, &gang), 0);
}

TEST_F(CornerSelection, FewSlowTrackersGoOnFiveFastOnesStop)
{
    use(5);
    for (int32_t i = 0; i < 4; i++)
        move(i, {3.0f, 0.0f});
    ASSERT_EQ(vision1_select_best_sub_sampling_corner(&engine, &gang), 1);
    EXPECT_GE(engine.subSampling, 2); // 4 trackers: level 1 never ends the search
    EXPECT_EQ(engine.selectedCount, 4);
    move(4, {2.5f, 0.0f});
    for (int32_t i = 0; i < 4; i++)
        move(i, {2.5f, 0.0f});
    // Five squared steps of 6.25 sum to 31.25, and with five trackers that ends the search at
    // distance 1.
    ASSERT_EQ(vision1_select_best_sub_sampling_corner(&engine, &gang), 1);
    EXPECT_EQ(engine.subSampling, 1); // 31.25 > 20
    EXPECT_EQ(engine.selectedCount, 5);
    // The list is filled from the last tracker down, so tracker 4 comes first.
    EXPECT_EQ(engine.selected[0], &trackers[4].head);
}

TEST_F(CornerSelection, ReversedTrackerLeavesTheHigherLevels)
{
    use(3);
    for (int32_t i = 0; i < 3; i++)
        move(i, {0.5f, 0.0f});
    // Tracker 0 went back between the two frames before.
    trackers[0].head.positionF[2] = {101.0f, 100.0f};
    // Slots 3, 2 and 1 now read 99, 101 and 99.5: forward by 2, then back by 1.5. The other two
    // trackers are slow and consistent enough to reach distance 4 without it.
    trackers[0].head.positionF[3] = {99.0f, 100.0f};
    ASSERT_EQ(vision1_select_best_sub_sampling_corner(&engine, &gang), 1);
    EXPECT_EQ(engine.subSampling, 4);
    EXPECT_EQ(engine.selectedCount, 2);
    for (int32_t i = 0; i < engine.selectedCount; i++)
        EXPECT_NE(engine.selected[i], &trackers[0].head);
}

TEST_F(CornerSelection, GoldenTrackersFollowTheOrdinaryMeanOrAllWhenFew)
{
    use(8);
    for (int32_t i = 0; i < 4; i++)
        move(i, {2.0f, 0.0f});
    // Golden tracker 5 differs from the ordinary step by 1 pixel and golden tracker 6 by 7. The
    // difference does not matter until a fifth ordinary tracker moves, after which only tracker 5
    // is kept.
    move(5, {2.0f, 1.0f});
    move(6, {9.0f, 0.0f});
    trackers[5].golden = trackers[6].golden = 1;
    vision1_select_golden_trackers(&engine, &gang);
    EXPECT_EQ(engine.goldenCount, 2); // 4 ordinary trackers: every golden one
    EXPECT_EQ(engine.goldenTrackers[0], &trackers[6].head);
    move(4, {2.0f, 0.0f});
    vision1_select_golden_trackers(&engine, &gang);
    ASSERT_EQ(engine.goldenCount, 1);
    EXPECT_EQ(engine.goldenTrackers[0], &trackers[5].head);
}

TEST(ScreenMotion, EightPixelsPerFrameIsAboveTheThreshold)
{
    Vision1TrackerEngine engine{};
    engine.screenTranslation = {8.0f, 0.0f};
    EXPECT_EQ(vision1_is_speed_above_threshold(&engine), 1);
    // The length counts, not the sum of the parts: 25 + 38.44 = 63.44 is just below 8 squared, 64.
    engine.screenTranslation = {5.0f, 6.2f};
    EXPECT_EQ(vision1_is_speed_above_threshold(&engine), 0);
}

TEST(ScreenMotion, PictureSuitableForCornersNeedsStrongPixelsAndTexture)
{
    Vision1TrackerEngine engine{};
    Vision1OpticalGangState state{};
    Vision1Gang gang{};
    gang.state = &state;
    Vision1MotionSums &half = state.sums[VISION1_LEVEL_HALF];
    // 201 pixels with means of 113 in x and y is the smallest case accepted. Each change below
    // fails one condition alone: 200 pixels with the same means, a combined mean of 225, and a
    // speed of 8.
    half = {201 * 113, 0, 201 * 113, 0, 0, 0, 0, 201};
    EXPECT_EQ(vision1_is_image_suitable(&engine, &gang), 1); // 113 + 113 = 226
    half.count = 200;
    half.sxx = half.syy = 200 * 113;
    EXPECT_EQ(vision1_is_image_suitable(&engine, &gang), 0);
    half = {201 * 112, 0, 201 * 113, 0, 0, 0, 0, 201};
    EXPECT_EQ(vision1_is_image_suitable(&engine, &gang), 0); // 225
    half = {201 * 113, 0, 201 * 113, 0, 0, 0, 0, 201};
    engine.screenTranslation = {0.0f, 8.0f};
    EXPECT_EQ(vision1_is_image_suitable(&engine, &gang), 0);
}

TEST(HybridBlockSelection, ConsistentTrackersExtendTheFrameDistance)
{
    Vision1TrackerEngine engine{};
    Vision1BlockGangState state{};
    state.trackerCount = 9;
    std::vector<Vision1BlockTracker> trackers(9);
    Vision1Gang gang{};
    gang.state = &state;
    gang.trackers = trackers.data();
    // No slot is valid yet, so no distance can be chosen.
    EXPECT_EQ(vision1_select_hybrid_best_sub_sampling_block(&engine, &gang), 0);
    for (int32_t i = 0; i < 3; i++) {
        Vision1TrackerHead &h = trackers[size_t(i)].head;
        for (int32_t k = 0; k < 5; k++) {
            // The block trackers are given whole-pixel positions only, moving 2 pixels per frame.
            h.position[k] = {50 - 2 * k, 50};
            h.slotValid[k] = 1;
        }
    }
    // The gap costs nothing at distance 2, where all three trackers still count.
    trackers[0].head.slotValid[2] = 0; // only 2 left at level 3
    ASSERT_EQ(vision1_select_hybrid_best_sub_sampling_block(&engine, &gang), 1);
    EXPECT_EQ(engine.subSampling, 2);
    EXPECT_EQ(engine.selectedCount, 3);
    // On the same trackers the ordinary selection finds nothing, and it must also clear the 3 left
    // by the hybrid one.
    EXPECT_EQ(vision1_select_best_sub_sampling_block(&engine, &gang), 0);
    EXPECT_EQ(engine.selectedCount, 0);
}

} // namespace
