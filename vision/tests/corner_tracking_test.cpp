/*
 * Checks the decisions taken for all corner trackers together: when the gang changes algorithm,
 * how many frames back the motion is measured, and with which trackers. The FrameSelection fixture
 * writes tracker histories and attitude angles by hand, so that each limit on the depth can be
 * reached separately. The last test runs the real sequence for eight frames: fill the pyramid, add
 * an attitude entry, precompute, track, replace, select frames and solve for the translation.
 */
#include <gtest/gtest.h>

#include <vector>

#include "motion/corner_tracking.h"
#include "motion/translation.h"
#include "corner_scene.h"
#include "synthetic_frame.h"

namespace
{

using vision_testing::EngineGang;

TEST(CornerSwitch, CountdownThenLockedTrackers)
{
    EngineGang g;
    CornerTrackerGang &gang = g.gang;
    for (int32_t i = 0; i < 3; i++)
        gang.trackers[i].locked = 1;
    // The countdown has to run below 0 before the trackers are looked at: from 5, six calls return
    // 0 and the seventh gives the first real answer.
    gang.switchCountdown = 5;
    for (int call = 0; call < 6; call++)
        EXPECT_EQ(VIS2_CornerTracking_SwitchAlgorithm(&gang), 0) << call;
    // Three locked trackers are too few and give 1; a fourth brings 0, until the flow reaches 8.
    EXPECT_EQ(VIS2_CornerTracking_SwitchAlgorithm(&gang), 1);
    gang.trackers[3].locked = 1;
    EXPECT_EQ(VIS2_CornerTracking_SwitchAlgorithm(&gang), 0);
    gang.lastFlow = Vect2f{8.0f, 0.0f};
    EXPECT_EQ(VIS2_CornerTracking_SwitchAlgorithm(&gang), 1);
    // A flow of 7.9 is under the limit, so the 1 below comes from the gang having no trackers.
    gang.lastFlow = Vect2f{7.9f, 0.0f};
    gang.lists->trackerCount = 0;
    EXPECT_EQ(VIS2_CornerTracking_SwitchAlgorithm(&gang), 1);
}

TEST(CornerSwitch, UnlockAllAndForceUpdate)
{
    EngineGang g;
    g.gang.trackers[4].locked = g.gang.trackers[9].locked = 1;
    g.gang.trackers[9].positions[0] = Vect2i{10, 10};
    PyramidLevel pic = g.frame.picture();
    VIS2_CornerTracking_ForceUpdate(&g.gang, &pic);
    EXPECT_EQ(g.gang.trackers[9].templ[24], g.frame.luma(10, 10));
    VIS2_CornerTracking_UnlockAllTrackers(&g.gang);
    for (int32_t i = 0; i < 20; i++)
        EXPECT_EQ(g.gang.trackers[i].locked, 0) << i;
}

// Trackers with scripted histories and an attitude ring of scripted angles.
class FrameSelection : public ::testing::Test
{
  protected:
    FrameSelection() : ring_(VIS2_Attitude_InitArray(8)) {}
    // The release sits in the destructor because a failed ASSERT leaves the test body early.
    ~FrameSelection() override { VIS2_Attitude_ReleaseArray(ring_); }

    // Tracker i found in its last `found` searches, at positions[k] = start - k * step.
    void moving(int32_t i, Vect2f start, Vect2f step, int found = 4)
    {
        CornerTracker &t = g_.gang.trackers[i];
        t.locked = 1;
        for (int k = 0; k < 4; k++)
            t.history[k] = k < found;
        for (int k = 0; k < 5; k++)
            t.subpixel[k] = Vect2f{start.x - float(k) * step.x, start.y - float(k) * step.y};
    }
    void yaw_at_age(int32_t age, float yaw)
    {
        VIS2_Attitude_GetAttitude(ring_, age)->angles[2] = yaw;
    }
    int32_t select()
    {
        // -7 is no possible result, so an output that the selection leaves unwritten shows up in
        // the tests.
        count_ = depth_ = -7;
        return corner_tracking_select_frames(&g_.gang, ring_, trackers_, predictors_, &count_,
                                             &depth_);
    }

    EngineGang g_;
    AttitudeArray *ring_;
    CornerTracker *trackers_[20] = {};
    PositionPredictor *predictors_[20] = {};
    int32_t count_ = 0, depth_ = 0;
};

TEST_F(FrameSelection, RotationLimitsTheDepth)
{
    for (int32_t i = 0; i < 5; i++)
        moving(i, {40.0f + 10 * i, 30.0f}, {1.0f, 0.0f});
    // With 0.15 at age 1 not even one frame back is usable. With 0.05 there and 0.25 at age 2,
    // depth 1 is usable and depth 2 is not.
    yaw_at_age(1, 0.15f);
    EXPECT_EQ(select(), 0);
    EXPECT_EQ(count_, 0);

    yaw_at_age(1, 0.05f);
    yaw_at_age(2, 0.25f);
    ASSERT_EQ(select(), 1);
    EXPECT_EQ(depth_, 1);
    EXPECT_EQ(count_, 5);
    EXPECT_EQ(trackers_[0], &g_.gang.trackers[0]);
    EXPECT_EQ(predictors_[4], &g_.gang.predictors[4]);

    // Pitch and roll count too.
    VIS2_Attitude_GetAttitude(ring_, 1)->angles[0] = -0.15f;
    EXPECT_EQ(select(), 0);
}

TEST_F(FrameSelection, ReversedTrackerIsDroppedAtDepthTwo)
{
    moving(2, {40.0f, 30.0f}, {1.0f, 0.0f}, 2);
    moving(5, {20.0f, 30.0f}, {1.0f, 0.0f}, 2);
    // One frame ago one pixel left, two frames ago one pixel right.
    g_.gang.trackers[5].subpixel[2] = Vect2f{21.0f, 30.0f};
    // Tracker 5 is at x = 20, 19 and 21 going back: it moved +1 over one frame but -1 over two, so
    // it is left out. Tracker 2, at 40, 39 and 38, agrees over both.
    ASSERT_EQ(select(), 1);
    EXPECT_EQ(depth_, 2);
    ASSERT_EQ(count_, 1);
    EXPECT_EQ(trackers_[0], &g_.gang.trackers[2]);
}

TEST_F(FrameSelection, FastTrackersStopAtDepthOne)
{
    for (int32_t i = 0; i < 4; i++)
        moving(3 * i, {60.0f, 10.0f + 10 * i}, {4.0f, 0.0f});
    ASSERT_EQ(select(), 1);
    EXPECT_EQ(depth_, 1);
    EXPECT_EQ(count_, 4);
    // One pixel per frame: the whole history.
    for (int32_t i = 0; i < 4; i++)
        moving(3 * i, {60.0f, 10.0f + 10 * i}, {1.0f, 0.0f});
    // Going back stops once the squared displacement exceeds 9. At 4 pixels per frame it is 16
    // after one frame; at 1 pixel it is 9 after three, not yet enough, and the fourth frame ends
    // the history.
    ASSERT_EQ(select(), 1);
    EXPECT_EQ(depth_, 4);
}

TEST_F(FrameSelection, NoCandidateNoSelection)
{
    EXPECT_EQ(select(), 0);
    EXPECT_EQ(count_, 0);
    g_.gang.lists->trackerCount = 0;
    EXPECT_EQ(select(), 0);
}

// The whole path on a floor of squares moving by whole level-1 pixels per frame.
TEST(CornerTrackingSequence, TrackersLockFollowAndGiveTheTranslation)
{
    constexpr int32_t kFrames = 8;
    const int32_t u = 1, v = -1; // level-1 pixels per frame
    EngineGang g;
    CornerTrackerGang &gang = g.gang;
    AttitudeArray *ring = VIS2_Attitude_InitArray(16);
    const float focal = 153.5f;
    Vect3f translation{};
    int32_t depth = 0, count = 0;
    std::vector<int32_t> lockedPerFrame;
    for (int32_t k = 0; k < kFrames; k++) {
        // Level 1 has half the resolution, so the full picture must move 2 pixels for each level-1
        // pixel.
        vision_testing::YuyvFrame frame = vision_testing::interlaced_of(
            vision_testing::squares_floor(160, 120, 2 * u * k, 2 * v * k));
        vision_testing::reduce_into_gang(gang, frame.picture());
        AttitudeEntry *a = VIS2_Attitude_MoveIndex(ring);
        *a = AttitudeEntry{{0, 0, 0}, {0, 0, 0}, 1000, uint32_t(33 * k)};

        ASSERT_EQ(VIS2_CornerTracking_Precompute(&gang), 1);
        // In the first frame no tracker is locked yet, so the locks counted there come from
        // Replace. The check below stays between the two calls, to see the search results before
        // Replace changes the trackers.
        VIS2_CornerTracking_Track(&gang);
        // Every tracker that searched found its corner one shift further on, unless the corner
        // left the candidate rows and columns (a neighbour step inside the 4-pixel margin).
        for (int32_t i = 0; i < 20; i++) {
            const CornerTracker &t = gang.trackers[i];
            const Vect2i p = t.positions[0];
            if (t.locked && t.history[0] == 1 && t.matchCount > 0 && p.x > 4 && p.x < 75 &&
                p.y > 4 && p.y < 55) {
                SCOPED_TRACE(testing::Message() << "frame " << k << " tracker " << i);
                EXPECT_EQ(t.subpixel[0].x - t.subpixel[1].x, float(u));
                EXPECT_EQ(t.subpixel[0].y - t.subpixel[1].y, float(v));
                EXPECT_EQ(t.bestSad, 0);
            }
        }
        VIS2_CornerTracking_Replace(&gang);
        int32_t locked = 0;
        for (int32_t i = 0; i < 20; i++)
            locked += gang.trackers[i].locked;
        lockedPerFrame.push_back(locked);

        CornerTracker *selected[20];
        PositionPredictor *predictors[20];
        if (corner_tracking_select_frames(&gang, ring, selected, predictors, &count, &depth))
            VIS2_Translation_IRLSf(selected, nullptr, count, depth, ring, focal, 80, 60,
                                   &translation);
    }
    EXPECT_GE(lockedPerFrame[0], 12);
    EXPECT_GE(lockedPerFrame.back(), 12);
    ASSERT_GE(count, 4);
    EXPECT_EQ(depth, 3); // 2 pixels squared per frame: 18 > 9 at three frames
    // (v, -u, 0) h / f for the level-1 shift over the selected frames, at the level-1 focal.
    const float scale = 1000.0f / (focal * 0.5f) * float(depth);
    EXPECT_NEAR(translation.x, float(v) * scale, 1e-2f);
    EXPECT_NEAR(translation.y, -float(u) * scale, 1e-2f);
    EXPECT_NEAR(translation.z, 0.0f, 1e-2f);
    VIS2_Attitude_ReleaseArray(ring);
}

} // namespace
