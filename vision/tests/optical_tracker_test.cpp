/*
 * Checks motion estimation between two frames, first its separate steps with hand-worked numbers,
 * then whole tracker runs on rendered frames. The step tests cover the starting guess, the row
 * extents that bound the usable area, the solution of the 2 x 2 system, the acceptance of a result
 * and the slowly changing safe motion. The fixture prepares a gang in the order the trackers need:
 * previous frame, switch, current frame, rectified copy of the previous frame, then the extents
 * level by level. The rectified pyramid starts at half the frame size, so its level k goes with
 * extents k + 1.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "common/matrix33.h"
#include "motion/approx_rectify.h"
#include "motion/optical_tracker.h"
#include "synthetic_frame.h"

namespace
{

// A ring whose three newest entries carry the given time stamps.
struct Stamps {
    // Owned here and released by the destructor. A copy of the struct would release the same ring
    // twice, so tests keep it as a local and lend out the pointer.
    AttitudeArray *ring = VIS2_Attitude_InitArray(16);
    Stamps(uint32_t t2, uint32_t t1, uint32_t t0)
    {
        // Pushed oldest first, because the entry handed out last is the newest. Reversing the
        // order would turn the frame intervals negative.
        for (uint32_t t : {t2, t1, t0})
            VIS2_Attitude_MoveIndex(ring)->timestampMs = t;
    }
    ~Stamps() { VIS2_Attitude_ReleaseArray(ring); }
};

TEST(InitialEstimate, ScalesByTheFrameIntervalsAndLimits)
{
    // The limit of 2 is compared with the integer parts of the estimate. (40, 0) is shortened to
    // (2, 0), while (1.9, 1.9), whose length is 2.69, passes unchanged because 1 + 1 is below 2 x
    // 2.
    const struct {
        uint8_t tracked;
        uint32_t t2, t1, t0;
        Vect2f sum; // last motion + safe motion
        Vect2f want;
    } cases[] = {
        {0, 0, 33, 66, {64, 32}, {0, 0}},                        // after a failure
        {1, 0, 33, 66, {32, -16}, {1.0f, -0.5f}},                // k = 1 / 32
        {1, 0, 33, 73, {16, 0}, {16 * 33.3f / 528 * 0.5f, 0}},   // 40 ms capped
        {1, 28, 33, 73, {8, 0}, {8 * 33.3f / 132.8f * 0.5f, 0}}, // 5 ms before
        {1, 33, 33, 66, {16, 16}, {0, 0}},                       // equal stamps
        {1, 0, 33, 66, {1280, 0}, {2, 0}},                       // (40, 0) limited
        {1, 0, 33, 66, {60.8f, 60.8f}, {1.9f, 1.9f}},            // integer parts 1
        {1, 0, 33, 66, {0, -1280}, {0, -2}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.sum.x << ", " << c.sum.y);
        Stamps s(c.t2, c.t1, c.t0);
        // The sum is split 3 : 1 so that leaving out either motion, or weighting them differently,
        // would miss the wanted value.
        const Vect2f last{c.sum.x * 0.75f, c.sum.y * 0.75f};
        const Vect2f safe{c.sum.x * 0.25f, c.sum.y * 0.25f};
        // Starts away from every wanted value, so the rows that expect zero also prove that the
        // output is written.
        Vect2f out{9, 9};
        VIS2_of_InitialEstimate(c.tracked, &last, &out, 2.0f, &safe, s.ring);
        EXPECT_NEAR(out.x, c.want.x, 1e-5);
        EXPECT_NEAR(out.y, c.want.y, 1e-5);
    }
}

// Backing store for one Extents. The struct e points into the two vectors, so a Rows has to
// outlive each copy of its e, and a copied Rows would still point at the bounds of the original.
// The default fill of -7 is no valid column and shows which rows a function left alone.
struct Rows {
    std::vector<int32_t> xmin, xmax;
    Extents e{};
    explicit Rows(int32_t height, int32_t fill = -7) : xmin(height, fill), xmax(height, fill)
    {
        e.xmin = xmin.data();
        e.xmax = xmax.data();
    }
};

// Even without displacement the area loses one pixel on each side: rows 0 .. 59 become 1 .. 58 and
// columns 0 .. 79 become 1 .. 78. Rows outside the new range keep their fill, so readers have to
// stay within first .. last.
TEST(Extents, TranslateByZeroShrinksEveryRowAndDropsTheEnds)
{
    Rows src(60, 0), dst(60);
    src.e.first = 0;
    src.e.last = 59;
    for (int32_t r = 0; r < 60; r++)
        src.xmax[r] = 79;
    const Vect2f zero{0, 0};
    VIS2_Translate_extents(&src.e, &dst.e, &zero);
    EXPECT_EQ(dst.e.first, 1);
    EXPECT_EQ(dst.e.last, 58);
    for (int32_t r = 1; r <= 58; r++) {
        EXPECT_EQ(dst.xmin[r], 1);
        EXPECT_EQ(dst.xmax[r], 78);
    }
    EXPECT_EQ(dst.xmin[0], -7);
    EXPECT_EQ(dst.xmin[59], -7);
}

TEST(Extents, TranslateMovesTheSideOfTheDisplacement)
{
    const struct {
        Vect2f e;
        int32_t first, last, xmin, xmax;
    } cases[] = {
        {{1.0f, 0.75f}, 1 + 2, 58, 1 + 2, 78},   // round(2) = 2, round(1.5) = 2
        {{-1.0f, -0.75f}, 1, 58 - 2, 1, 78 - 2}, // half away from zero
        {{0.2f, -0.2f}, 1, 58, 1, 78},
    };
    for (const auto &c : cases) {
        Rows src(60, 0), dst(60);
        src.e.first = 0;
        src.e.last = 59;
        for (int32_t r = 0; r < 60; r++)
            src.xmax[r] = 79;
        VIS2_Translate_extents(&src.e, &dst.e, &c.e);
        EXPECT_EQ(dst.e.first, c.first);
        EXPECT_EQ(dst.e.last, c.last);
        EXPECT_EQ(dst.xmin[30], c.xmin);
        EXPECT_EQ(dst.xmax[30], c.xmax);
    }
    // In place, as the zone trackers do.
    Rows r(60, 0);
    r.e.first = 0;
    r.e.last = 59;
    const Vect2f e{0, 0};
    // Source and destination are the same object here. Row 10 has to end at 1 as in the separate
    // case; a larger value would mean that it was computed from a row already shrunk.
    VIS2_Translate_extents(&r.e, &r.e, &e);
    EXPECT_EQ(r.e.first, 1);
    EXPECT_EQ(r.e.last, 58);
    EXPECT_EQ(r.xmin[10], 1);
}

// Two source rows merge into one, and the tighter bound of the pair wins: the larger xmin and the
// smaller xmax, both halved with truncation. This keeps the reduced area inside the source area.
TEST(Extents, ReduceHalvesRowsAndBounds)
{
    Rows src(60, 0), dst(30);
    src.e.first = 0;
    src.e.last = 59;
    for (int32_t r = 0; r < 60; r++) {
        // Rows 9 and 10 belong to different pairs, (8, 9) and (10, 11), so output row 4 tests xmin
        // alone and row 5 tests xmax alone.
        src.xmin[r] = r == 9 ? 7 : 2;
        src.xmax[r] = r == 10 ? 70 : 79;
    }
    VIS2_Reduce_extents(&src.e, &dst.e);
    EXPECT_EQ(dst.e.first, 0);
    EXPECT_EQ(dst.e.last, 29);
    EXPECT_EQ(dst.xmin[4], 3); // max(2 / 2, 7 / 2)
    EXPECT_EQ(dst.xmax[5], 35);
    EXPECT_EQ(dst.xmin[28], 1);
    EXPECT_EQ(dst.xmax[28], 39);
    EXPECT_EQ(dst.xmin[29], -7); // the end row is not written
}

TEST(Extents, PerZoneClampsRowsAndColumns)
{
    Rows src(60, 0);
    src.e.first = 0;
    src.e.last = 59;
    for (int32_t r = 0; r < 60; r++)
        src.xmax[r] = 79;
    std::vector<Rows> zones;
    zones.reserve(25);
    Extents out[25];
    for (int z = 0; z < 25; z++) {
        // Full picture height for each zone, because zone extents are indexed by picture row and
        // not from the top of the zone.
        zones.emplace_back(60);
        out[z] = zones[z].e;
    }
    VIS2_Get_Extents_PerZone(80, 60, &src.e, out);
    // Zone row 1, column 2: rows 12 .. 24, columns 32 .. 48.
    EXPECT_EQ(out[7].first, 12);
    // The 80 x 60 picture splits into 5 x 5 zones of 16 x 12. The upper ends are inclusive and
    // fall on the next multiple, 2 x 12 = 24 and 3 x 16 = 48, so the zone spans 13 rows.
    EXPECT_EQ(out[7].last, 24);
    EXPECT_EQ(out[7].xmin[12], 32);
    EXPECT_EQ(out[7].xmax[24], 48);
    EXPECT_EQ(out[7].xmin[11], -7);
}

// Builds the sums backwards from the wanted correction. With sxx = 1000 and dx = 0.5 the
// right-hand side is -500, and solving gives 0.5 again. The motion before the correction is (1,
// -2), so the final result is (1 + dx, -2 + dy). The products are truncated to integers, so pick
// values that give whole numbers.
MotionSums sums(int32_t n, int32_t sxx, int32_t sxy, int32_t syy, float dx, float dy)
{
    // Chosen so that the correction is (dx, dy) for a diagonal system.
    return MotionSums{sxx, sxy, syy, int32_t(-dx * sxx), int32_t(-dy * syy), 1, -2, n};
}

// Both solvers need more than 10 samples, a solvable system and a correction below 2.5 pixels in x
// and y. They part on the badly conditioned system (1000 against 10): the plain solver refuses it,
// the one with the indicator accepts it.
TEST(SolveMotion, Table)
{
    const struct {
        const char *name;
        MotionSums s;
        int32_t result, withIndicator;
        Vect2f out;
    } cases[] = {
        {"ten samples", sums(10, 1000, 0, 1000, 0.5f, 0.25f), 0, 0, {1, -2}},
        {"eleven samples", sums(11, 1000, 0, 1000, 0.5f, 0.25f), 1, 1, {1.5f, -1.75f}},
        {"2.5 pixels in x", sums(50, 1000, 0, 1000, 2.5f, 0), 0, 0, {1, -2}},
        {"2.5 pixels in y", sums(50, 1000, 0, 1000, 0, -2.5f), 0, 0, {1, -2}},
        {"badly conditioned", sums(50, 1000, 0, 10, 0.5f, 0.5f), 0, 1, {1.5f, -1.5f}},
        {"singular", sums(50, 0, 0, 0, 0, 0), 0, 0, {1, -2}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Vect2f out, outIndicator;
        QualityIndicator q{};
        EXPECT_EQ(VIS2_Solve_Motion_Params(&c.s, &out), c.result);
        EXPECT_EQ(VIS2_Solve_Motion_Params_withIndicator(&c.s, &outIndicator, &q), c.withIndicator);
        if (c.result) {
            EXPECT_NEAR(out.x, c.out.x, 1e-5);
            EXPECT_NEAR(out.y, c.out.y, 1e-5);
        } else {
            // A refused solution still writes the output, namely the uncorrected motion, so exact
            // comparison is right here.
            EXPECT_EQ(out.x, 1.0f);
            EXPECT_EQ(out.y, -2.0f);
        }
        EXPECT_NEAR(outIndicator.x, c.out.x, 1e-5);
        EXPECT_NEAR(outIndicator.y, c.out.y, 1e-5);
    }
}

// Both tests choose between the motion found and a substitute. The dot test takes the found motion
// if it points the same way as the initial estimate, otherwise the estimate times the scale.
TEST(Acceptance, DotAndFlowTests)
{
    const Vect2f initial{0.5f, 0.25f};
    Vect2f e;
    const Vect2f along{1, 0}, against{-1, 0};
    vision_dot_test(1, &e, &initial, &along, 2);
    EXPECT_EQ(e.x, 1.0f);
    vision_dot_test(1, &e, &initial, &against, 2);
    EXPECT_EQ(e.x, 1.0f); // initial x 2
    EXPECT_EQ(e.y, 0.5f);
    vision_dot_test(0, &e, &initial, &along, 2);
    EXPECT_EQ(e.y, 0.5f);

    const Vect2f safe{4, 2};
    const Vect2f fastAgainst{-3, 0}, slowAgainst{-2, 0}, fastAlong{3, 0};
    // (-3, 0) opposes the estimate and is fast enough to be distrusted, so the safe motion steps
    // in. (-2, 0) opposes it too but lies under the minimum norm and is kept.
    vision_of_test(1, &e, &initial, &fastAgainst, OF_MIN_NORM[1], &safe, 2);
    EXPECT_EQ(e.x, 2.0f); // half the safe motion
    EXPECT_EQ(e.y, 1.0f);
    vision_of_test(1, &e, &initial, &slowAgainst, OF_MIN_NORM[1], &safe, 2);
    EXPECT_EQ(e.x, -2.0f);
    vision_of_test(1, &e, &initial, &fastAlong, OF_MIN_NORM[1], &safe, 2);
    EXPECT_EQ(e.x, 3.0f);
    // After a failed solution the found motion (3, 0) is ignored; (2, 1) equals the initial
    // estimate times 4.
    vision_of_test(0, &e, &initial, &fastAlong, OF_MIN_NORM[1], &safe, 4);
    EXPECT_EQ(e.x, 2.0f);
    EXPECT_EQ(e.y, 1.0f);
}

// Without a usable result the safe motion decays by 0.99 x 0.99, so 10 becomes 9.801. A fast
// motion, |m|^2 = 36, enters with weight 0.01 before one more factor 0.99: 0.06 x 0.99 = 0.0594. A
// slow one replaces the old value at once.
TEST(SafeMotion, AdoptsSlowMotionElseDrifts)
{
    const struct {
        int32_t result;
        Vect2f motion, safe, want;
    } cases[] = {
        {0, {0, 0}, {10, 0}, {9.801f, 0}},
        {1, {3, 4}, {10, 0}, {3, 4}},                            // |m|^2 = 25
        {1, {6, 0}, {0, 0}, {0.0594f, 0}},                       // too fast
        {1, {-4, 1}, {1, 1}, {(0.01f * -4 + 0.99f) * 0.99f, 1}}, // slow: taken as is
    };
    for (const auto &c : cases) {
        Vect2f s = c.safe;
        VIS2_UpdateSafeMotion(c.result, &c.motion, 123.0f, &s);
        // The wanted x in this row, 0.9405, is the blend that a slow motion must not get, so the
        // row is checked against -4 instead.
        if (c.result && c.motion.x == -4) {
            EXPECT_EQ(s.x, -4.0f);
            continue;
        }
        EXPECT_NEAR(s.x, c.want.x, 1e-4);
        EXPECT_NEAR(s.y, c.want.y, 1e-4);
    }
}

// A gang fed with two frames shifted by (mx, my), derotated with no rotation.
class TrackerVariants : public ::testing::Test
{
  protected:
    static constexpr double kMx = 0.8, kMy = -0.6;

    // The first frame enters through current and becomes previous by the switch, so the second
    // feed doesn't overwrite it. Rectification fills extents 1 along with the picture, hence it
    // comes before both reductions, and the rectified pyramid can be processed only once its level
    // 0 is written.
    void SetUp() override
    {
        ring_ = VIS2_Attitude_InitArray(16);
        for (uint32_t t : {0u, 33u, 66u})
            VIS2_Attitude_MoveIndex(ring_)->timestampMs = t;
        VIS2_OpticalTracker_Gang_Init(&g_, 160, 120, &g_.current, &g_.previous, 1);
        feed(a_);
        VIS2_Pyramid2_Switch(&g_.current, &g_.previous);
        feed(b_);
        VIS2_approx_rectify_image(&g_.previous.levels[1], &g_.rectified.levels[0], 153.5f, 80, 60,
                                  &Matrix33f_IDENTITY, &g_.extents[1]);
        VIS2_Pyramid2_Process(&g_.rectified);
        VIS2_Reduce_extents(&g_.extents[1], &g_.extents[2]);
        VIS2_Reduce_extents(&g_.extents[2], &g_.extents[3]);
    }
    void TearDown() override
    {
        VIS2_OpticalTracker_Gang_Free(&g_);
        VIS2_Attitude_ReleaseArray(ring_);
    }
    void feed(vision_testing::YuyvFrame &f)
    {
        PyramidLevel p = f.picture();
        VIS2_Pyramid2_Feed(&g_.current, &p);
        VIS2_Pyramid2_Process(&g_.current);
    }

    // Declared before the frames because members are initialized in declaration order and both
    // renderings read the texture.
    vision_testing::Texture texture_;
    // Frames are members because a pyramid that shares level 0 points into the bytes fed to it;
    // they live until after TearDown.
    vision_testing::YuyvFrame a_ = vision_testing::render_shifted(texture_, 160, 120, 0, 0);
    vision_testing::YuyvFrame b_ = vision_testing::render_shifted(texture_, 160, 120, kMx, kMy);
    AttitudeArray *ring_ = nullptr;
    OpticalTrackerGang g_{};
};

TEST_F(TrackerVariants, OverExtentsAndPerZoneSumsAgree)
{
    ASSERT_EQ(VIS2_OpticalFlow_Track_over_extents(&g_, ring_), 1);
    const Vect2f plain = g_.levelMotion[0];
    EXPECT_NEAR(plain.x, kMx, 0.15);
    EXPECT_NEAR(plain.y, kMy, 0.15);
    EXPECT_EQ(g_.tracked, 1);

    // Clears what the first run left behind, so the second tracker starts from a zero estimate and
    // can't succeed by inheriting the motion.
    g_.tracked = 0;
    g_.safeMotion = Vect2f{0, 0};
    ASSERT_EQ(VIS2_OpticalFlow_Track_over_extents_PerZone(&g_, ring_), 1);
    EXPECT_NEAR(g_.levelMotion[0].x, kMx, 0.15);
    EXPECT_NEAR(g_.levelMotion[0].y, kMy, 0.15);
    EXPECT_GE(g_.sums[1].n, 100);
}

TEST_F(TrackerVariants, SolvePerZoneTracksEachZone)
{
    // Output capture has to be closed by GetCapturedStdout before the checks, since the zone
    // report is read from the captured text.
    testing::internal::CaptureStdout();
    EXPECT_NE(VIS2_OpticalFlow_Track_over_extents_SolvePerZone(&g_, ring_), 0);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("[Etage 3]["), std::string::npos);
    EXPECT_NE(printed.find("[Etage 1][1] X: "), std::string::npos);
    int close = 0;
    for (const OpticalZone &z : g_.zones)
        close += z.tracked && std::abs(z.levelMotion[0].x - kMx) < 0.3 &&
                 std::abs(z.levelMotion[0].y - kMy) < 0.3;
    // Single zones see far fewer pixels than the whole area, so the tolerance is 0.3 instead of
    // 0.15 and a part of them may miss.
    EXPECT_GE(close, 12);
}

TEST_F(TrackerVariants, WholePictureVariantNeedsInterlacedLevels)
{
    // The call ends the process. EXPECT_DEATH runs it in a child, so the gang and the ring are
    // still intact for TearDown.
    EXPECT_DEATH(VIS2_OpticalFlow_Track(&g_, ring_), "no Get_Dominant_Motion function available");
}

// Covers a gang that has seen no frame: the rectified luma is zero at its three levels, and
// processing an indicator without data moves the quality from 0 to the neutral 0.5. After Free the
// row pointers are null at gang and zone level.
TEST(OpticalGang, InitClearsTheRectifiedPyramidAndFreeNullsTheRows)
{
    OpticalTrackerGang g{};
    VIS2_OpticalTracker_Gang_Init(&g, 160, 120, &g.current, &g.previous, 0);
    EXPECT_EQ(g.current.levels[0].format, FORMAT_PLANAR);
    EXPECT_EQ(g.current.levels[1].format, FORMAT_PLANAR);
    EXPECT_EQ(g.rectified.levels[0].width, 80);
    for (int k = 0; k < 3; k++) {
        const PyramidLevel &l = g.rectified.levels[k];
        for (int32_t i = 0; i < l.width * l.height; i++)
            ASSERT_EQ(l.y[i], 0);
    }
    EXPECT_EQ(g.indicator.quality, 0.0f);
    VIS2_OF_quality_indicator_process(&g.indicator);
    EXPECT_EQ(g.indicator.quality, 0.5f);
    EXPECT_EQ(VIS2_OpticalTracker_Gang_Free(&g), 1);
    EXPECT_EQ(g.extents[1].xmin, nullptr);
    EXPECT_EQ(g.searchExtents[3].xmax, nullptr);
    EXPECT_EQ(g.zones[24].extents[3].xmax, nullptr);
}

} // namespace
