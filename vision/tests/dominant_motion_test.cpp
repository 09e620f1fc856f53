/*
 * Checks the gradient sums that a dominant-motion pass gathers from a current and a previous
 * picture. Small hand-made pictures pin down exact values such as the contrast threshold, the
 * temporal term and the empty window, while rendered textures are shifted by a known amount and
 * the motion is recovered from the sums. The passes take an estimate in pixels of the next coarser
 * level and report the whole-pixel displacement they applied next to the sums, so a test can add
 * the two. Further tests compare the entry points over planar and interlaced pictures and check
 * format pairs that stop the program.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "motion/of_getDominantMotion.h"
#include "motion/of_getDominantMotionOverExtents.h"
#include "synthetic_frame.h"

namespace
{

using vision_testing::interlaced_of;
using vision_testing::PlanarPicture;
using vision_testing::Texture;
using vision_testing::YuyvFrame;

// Extents with the same column bounds on every row.
struct Window {
    // The extents point into these vectors, so a Window has to outlive the pass that reads it, and
    // a copy would still point at the original's rows.
    std::vector<int32_t> xmin, xmax;
    Extents e{};

    // Rows run from first up to but not including last, columns from x0 up to but not including
    // x1: rows 1 to 5 and columns 1 to 19 give the 4 * 18 samples of the ramp test below.
    Window(int32_t height, int32_t first, int32_t last, int32_t x0, int32_t x1)
        : xmin(height, x0), xmax(height, x1)
    {
        e.first = first;
        e.last = last;
        e.xmin = xmin.data();
        e.xmax = xmax.data();
    }
};

// The translation solved from the sums, in the pass's pixels.
Vect2f solve(const MotionSums &s)
{
    // Solves Sxx dx + Sxy dy = -Sxt and Sxy dx + Syy dy = -Syt by Cramer's rule, in double so that
    // products of two sums cannot overflow an integer. With no samples, or gradients in one
    // direction only, det is 0 and the result is unusable, so the caller checks n on a textured
    // picture first.
    const double det = double(s.Sxx) * s.Syy - double(s.Sxy) * s.Sxy;
    const double dx = -(double(s.Syy) * s.Sxt - double(s.Sxy) * s.Syt) / det;
    const double dy = -(double(s.Sxx) * s.Syt - double(s.Sxy) * s.Sxt) / det;
    // The solved part is only what is left after the displacement already applied, so sx and sy
    // are added back.
    return {float(s.sx + dx), float(s.sy + dy)};
}

// Vertical edge between columns 7 and 8 in both pictures.
PlanarPicture edge(int32_t contrast)
{
    // Columns 0 to 7 stay at 100 and the rest get 100 + contrast, so just one block per row sees a
    // gradient.
    PlanarPicture p(16, 8, 100);
    for (int32_t y = 0; y < 8; y++)
        for (int32_t x = 8; x < 16; x++)
            p.at(x, y) = uint8_t(100 + contrast);
    return p;
}

TEST(DominantMotion, ContrastThresholdHasTwoSides)
{
    // A step of 8 is not counted, a step of 9 is, with either sign. The window has 6 rows with one
    // block on the edge in each, so n is 6 and Sxx is 6 * 9 * 9 = 486.
    struct Case {
        int32_t contrast, n, sxx;
    } cases[] = {{8, 0, 0}, {9, 6, 6 * 81}, {-9, 6, 6 * 81}};
    for (const Case &k : cases) {
        PlanarPicture a = edge(k.contrast), b = edge(k.contrast);
        PyramidLevel pa = a.picture(), pb = b.picture();
        const Window w(8, 1, 7, 1, 15);
        const Vect2f zero{0, 0};
        MotionSums s;
        VIS2_Get_Dominant_Motion_over_extents_PP(&pa, &pb, &zero, &s, &w.e);
        EXPECT_EQ(s.n, k.n) << k.contrast;
        EXPECT_EQ(s.Sxx, k.sxx) << k.contrast;
        EXPECT_EQ(s.Syy, 0);
        EXPECT_EQ(s.Sxt, 0);
    }
}

TEST(DominantMotion, TemporalTermRoundsTowardMinusInfinity)
{
    // A horizontal ramp of 10 per column: every block has gx = 10, gy = 0.
    struct Case {
        int32_t brighter, gt;
    } cases[] = {{0, 0}, {1, 1}, {-2, -2}, {3, 3}, {-1, -1}, {-3, -3}};
    for (const Case &k : cases) {
        PlanarPicture previous(20, 6), current(20, 6);
        for (int32_t y = 0; y < 6; y++)
            for (int32_t x = 0; x < 20; x++) {
                // Values stay between 20 - 3 = 17 and 210 + 3 = 213, so the casts to uint8_t do
                // not wrap and the brightness change is the same everywhere.
                previous.at(x, y) = uint8_t(20 + 10 * x);
                current.at(x, y) = uint8_t(20 + 10 * x + k.brighter);
            }
        PyramidLevel c = current.picture(), p = previous.picture();
        const Window w(6, 1, 5, 1, 19);
        const Vect2f zero{0, 0};
        MotionSums s;
        VIS2_Get_Dominant_Motion_over_extents_PP(&c, &p, &zero, &s, &w.e);
        ASSERT_EQ(s.n, 4 * 18);
        EXPECT_EQ(s.Sxx, 100 * s.n);
        // With the current picture 3 darker, gt is -3 and Sxt is 10 * -3 * 72 = -2160.
        EXPECT_EQ(s.Sxt, 10 * k.gt * s.n) << k.brighter;
        EXPECT_EQ(s.Syt, 0);
    }
}

TEST(DominantMotion, IdenticalPicturesHaveNoTemporalTerms)
{
    const Texture texture;
    PlanarPicture a = vision_testing::render_shifted_luma(texture, 80, 60, 0, 0);
    PyramidLevel pa = a.picture();
    const Window w(60, 1, 59, 1, 79);
    const Vect2f zero{0, 0};
    MotionSums s;
    VIS2_Get_Dominant_Motion_over_extents_PP(&pa, &pa, &zero, &s, &w.e);
    // Samples and gradients must be present, or the zero temporal terms below would hold for an
    // empty pass too.
    EXPECT_GT(s.n, 500);
    EXPECT_GT(s.Sxx, 0);
    EXPECT_GT(s.Syy, 0);
    EXPECT_EQ(s.Sxt, 0);
    EXPECT_EQ(s.Syt, 0);
    EXPECT_EQ(s.sx, 0);
    EXPECT_EQ(s.sy, 0);
}

TEST(DominantMotion, EmptyExtentsGiveZeroSumsAndTheDisplacement)
{
    PlanarPicture a(16, 16, 7);
    PyramidLevel pa = a.picture();
    // first equals last, so there is no row to visit.
    const Window w(16, 5, 5, 1, 15);
    const Vect2f estimate{1.3f, -0.8f};
    MotionSums s;
    VIS2_Get_Dominant_Motion_over_extents_PP(&pa, &pa, &estimate, &s, &w.e);
    EXPECT_EQ(s.n, 0);
    EXPECT_EQ(s.Sxx, 0);
    EXPECT_EQ(s.Sxt, 0);
    // The estimate is doubled for this level and rounded: 1.3 gives 2.6 and then 3, -0.8 gives
    // -1.6 and then -2. It is reported even without samples.
    EXPECT_EQ(s.sx, 3);
    EXPECT_EQ(s.sy, -2);
}

TEST(DominantMotion, FlatPictureHasNoSamples)
{
    PlanarPicture a(32, 16, 90);
    PyramidLevel pa = a.picture();
    // The window is not empty here; the blocks drop out because none of them has any contrast.
    const Window w(16, 1, 15, 1, 31);
    const Vect2f zero{0, 0};
    MotionSums s;
    VIS2_Get_Dominant_Motion_over_extents_PP(&pa, &pa, &zero, &s, &w.e);
    EXPECT_EQ(s.n, 0);
}

TEST(DominantMotion, SyntheticShiftGivesTheMatchingMotion)
{
    const Texture texture;
    // The sums only resolve a small remainder, so the larger shifts come with a close estimate:
    // (1.0, 0.5) becomes a displacement of (2, 1), which leaves (0.4, 0.3) of (2.4, 1.3) to solve
    // for.
    struct Case {
        double mx, my;
        Vect2f estimate; // in pixels of the next coarser level
    } cases[] = {{0.3, -0.2, {0, 0}},
                 {-0.45, 0.35, {0, 0}},
                 {2.4, 1.3, {1.0f, 0.5f}},
                 {-3.2, 0.6, {-1.6f, 0.4f}},
                 {0.0, 0.0, {0, 0}}};
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << k.mx << "," << k.my);
        PlanarPicture previous = vision_testing::render_shifted_luma(texture, 80, 60, 0, 0);
        PlanarPicture current = vision_testing::render_shifted_luma(texture, 80, 60, k.mx, k.my);
        PyramidLevel c = current.picture(), p = previous.picture();
        // The margin of 6 pixels keeps blocks displaced by up to 3 pixels inside both pictures.
        const Window w(60, 6, 54, 6, 74);
        MotionSums s;
        VIS2_Get_Dominant_Motion_over_extents_PP(&c, &p, &k.estimate, &s, &w.e);
        // Stops the case before solve() could divide by a zero determinant.
        ASSERT_GT(s.n, 500);
        const Vect2f m = solve(s);
        EXPECT_NEAR(m.x, k.mx, 0.1);
        EXPECT_NEAR(m.y, k.my, 0.1);
    }
}

TEST(DominantMotion, AllFormatPairsAndWindowsAgree)
{
    const Texture texture(99);
    PlanarPicture previous = vision_testing::render_shifted_luma(texture, 80, 60, 0, 0);
    PlanarPicture current = vision_testing::render_shifted_luma(texture, 80, 60, 1.7, -0.6);
    // The interlaced frames are made from the planar ones, so the passes read the same luma and
    // their sums can be compared exactly.
    YuyvFrame ci = interlaced_of(current), pi = interlaced_of(previous);
    PyramidLevel cp = current.picture(), pp = previous.picture();
    PyramidLevel cI = ci.picture(), pI = pi.picture();
    const Vect2f estimate{0.8f, -0.3f}; // displacement (2, -1)
    QualityIndicator indicator{0.25f};

    // The whole-picture window for this displacement, as extents.
    const Window w(60, 1, 58, 3, 79);
    // The window above leaves out two more columns on the left and one more row at the bottom, so
    // that the matching position (x - 2, y + 1) stays inside the previous picture.
    MotionSums reference;
    VIS2_Get_Dominant_Motion_over_extents_PP(&cp, &pp, &estimate, &reference, &w.e);
    ASSERT_GT(reference.n, 500);

    MotionSums s[9];
    VIS2_Get_Dominant_Motion_over_extents(&cI, &pI, &estimate, &s[0], &w.e);
    VIS2_Get_Dominant_Motion_over_extents_IP(&cI, &pp, &estimate, &s[1], &w.e);
    VIS2_Get_Dominant_Motion_over_extents_Select(&cp, &pp, &estimate, &s[2], &w.e);
    VIS2_Get_Dominant_Motion_over_extents_Select(&cI, &pp, &estimate, &s[3], &w.e);
    VIS2_Get_Dominant_Motion_over_extents_Select_withIndicator(&cI, &pI, &estimate, &s[4], &w.e,
                                                               &indicator);
    VIS2_Get_Dominant_Motion_over_extents_PP_withIndicator(&cp, &pp, &estimate, &s[5], &w.e,
                                                           &indicator);
    // These two calls take no extents and have to arrive at the same window by themselves.
    VIS2_Get_Dominant_Motion(&cI, &pI, &estimate, &s[6]);
    VIS2_Get_Dominant_Motion_Select_withIndicator(&cI, &pI, &estimate, &s[7], &indicator);
    VIS2_Get_Dominant_Motion_over_extents_IP_withIndicator(&cI, &pp, &estimate, &s[8], &w.e,
                                                           &indicator);
    for (int i = 0; i < 9; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(s[i].Sxx, reference.Sxx);
        EXPECT_EQ(s[i].Sxy, reference.Sxy);
        EXPECT_EQ(s[i].Syy, reference.Syy);
        EXPECT_EQ(s[i].Sxt, reference.Sxt);
        EXPECT_EQ(s[i].Syt, reference.Syt);
        EXPECT_EQ(s[i].n, reference.n);
        EXPECT_EQ(s[i].sx, 2);
        EXPECT_EQ(s[i].sy, -1);
    }
    // The passes with an indicator leave the caller's quality as it was set.
    EXPECT_EQ(indicator.quality, 0.25f);
}

TEST(DominantMotion, WholePictureWindowEmptiesForHugeDisplacements)
{
    YuyvFrame a = vision_testing::render_shifted(Texture(), 16, 12, 0, 0);
    PyramidLevel pa = a.picture();
    // Doubled, this is a shift of -40 columns in a picture 16 wide. No column has a counterpart,
    // so the window must come out empty.
    const Vect2f estimate{-20.0f, 3.0f};
    MotionSums s;
    VIS2_Get_Dominant_Motion(&pa, &pa, &estimate, &s);
    EXPECT_EQ(s.n, 0);
    EXPECT_EQ(s.Sxx, 0);
    EXPECT_EQ(s.sx, -40);
}

TEST(DominantMotionDeathTest, UnsupportedFormatPairsStop)
{
    PlanarPicture a(16, 8);
    YuyvFrame b = interlaced_of(a);
    PyramidLevel planar = a.picture(), interlaced = b.picture();
    const Window w(8, 1, 7, 1, 15);
    const Vect2f zero{0, 0};
    MotionSums s;
    QualityIndicator indicator{};
    // Over extents, an interlaced current picture works with either previous format, but a planar
    // one needs a planar previous picture. The format numbers in the message also show that the
    // pair is reported in the right order.
    EXPECT_DEATH(
        VIS2_Get_Dominant_Motion_over_extents_Select(&planar, &interlaced, &zero, &s, &w.e),
        "no Get_Dominant_Motion_over_extents function available : current pic format 1, "
        "old pic format 2");
    EXPECT_DEATH(VIS2_Get_Dominant_Motion_over_extents_Select_withIndicator(
                     &planar, &interlaced, &zero, &s, &w.e, &indicator),
                 "no Get_Dominant_Motion_over_extents function available");
    // Without extents the interlaced pair works, while a planar previous picture stops the call
    // even in pairs that the passes over extents accept.
    EXPECT_DEATH(VIS2_Get_Dominant_Motion_Select(&interlaced, &planar, &zero, &s),
                 "no Get_Dominant_Motion function available : current pic format 2, old pic "
                 "format 1");
    EXPECT_DEATH(
        VIS2_Get_Dominant_Motion_Select_withIndicator(&planar, &planar, &zero, &s, &indicator),
        "no Get_Dominant_Motion function available");
}

} // namespace
