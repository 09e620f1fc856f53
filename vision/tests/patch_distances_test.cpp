/*
 * Checks how 7 x 7 patches are copied, compared, searched, refined and resampled. Random frames
 * give patches that match at one place, flat frames give the degenerate case without contrast, and
 * small score tables drive the quadric fit directly. The resampling tests use a ramp whose values
 * name their own position, so an expected number tells which source sample was read.
 */
#include <gtest/gtest.h>

#include <numbers>

#include "motion/corner_tracker.h"
#include "motion/patch_distances.h"
#include "motion/patch_resample.h"
#include "synthetic_frame.h"

namespace
{

using vision_testing::PlanarPicture;
using vision_testing::YuyvFrame;

TEST(PatchDistances, CorrelationAndBoxFilteredSad)
{
    YuyvFrame frame = vision_testing::random_frame(40, 30, 3);
    const PyramidLevel pic = frame.picture();
    int32_t templ[49], mid, range;
    VIS2_Vision_Copy(&pic, templ, {20, 15}, &mid, &range);
    // The score tops out at 255 for a patch against itself. A picture without contrast has nothing
    // to correlate and scores 0, not the maximum.
    EXPECT_EQ(VIS2_ncc(&pic, templ, {20, 15}), 255);
    EXPECT_LT(VIS2_ncc(&pic, templ, {10, 10}), 255);

    YuyvFrame flat = vision_testing::interlaced_of(PlanarPicture(40, 30, 77));
    const PyramidLevel f = flat.picture();
    EXPECT_EQ(VIS2_ncc(&f, templ, {20, 15}), 0);
    std::fill(templ, templ + 49, 77);
    EXPECT_EQ(VIS2_blurry_sad(&f, templ, {20, 15}), 0);
    EXPECT_EQ(VIS2_blurry_sad(&f, templ, {20, 15}), VIS2_sad(&f, templ, {20, 15}));

    // The box-filtered copy against itself.
    int32_t blurred[49];
    // The template has to pass through the same box filter as the picture side; only then does the
    // patch match itself exactly.
    VIS2_Blurry_Copy(&pic, blurred, {20, 15}, &mid, &range);
    EXPECT_EQ(VIS2_blurry_sad(&pic, blurred, {20, 15}), 0);
    EXPECT_EQ(VIS2_blurry_ncc(&pic, blurred, {20, 15}), 255);
    EXPECT_GT(range, 0);
}

TEST(PatchDistances, SecondMatcherMovesOneRowDown)
{
    YuyvFrame frame = vision_testing::random_frame(40, 30, 5);
    const PyramidLevel pic = frame.picture();
    CornerTracker t{};
    EXPECT_EQ(VIS2_Copy_Patch2(&pic, t.bigTemplate, {20, 15}), 1);
    // A template copied at row 15 has distance 0 at row 16, so this copy and this distance use
    // centres one row apart. The search therefore reports y = 16 for a corner that has not moved.
    EXPECT_EQ(VIS2_dist2(&pic, t.bigTemplate, {20, 16}), 0);
    EXPECT_EQ(VIS2_Search_Patch2(&t, {20, 15}, &pic), 1);
    EXPECT_EQ(t.positions[0].x, 20);
    EXPECT_EQ(t.positions[0].y, 16);
    EXPECT_EQ(t.subpixel[0].y, 16.0f);
}

TEST(PatchDistances, BoxFilteredRefinement)
{
    YuyvFrame flat = vision_testing::interlaced_of(PlanarPicture(20, 20, 70));
    const PyramidLevel f = flat.picture();
    int32_t templ[49];
    std::fill(templ, templ + 49, 70);
    int32_t distance = 5;
    Vect2f offset{};
    // Every candidate scores 0 on a flat picture, which beats the starting distance of 5. The tie
    // ends at the half-pixel step in x, so an offset of (0.5, 0) is no evidence of motion.
    VIS2_Corner_Search_Subpixel_Blurry(&f, templ, {10, 10}, &distance, &offset);
    EXPECT_EQ(distance, 0);
    EXPECT_EQ(offset.x, 0.5f);
    EXPECT_EQ(offset.y, 0.0f);
}

TEST(QuadricFit, MinimumCurvatureAndLargeScores)
{
    const struct {
        const char *name;
        // Scores in row order, with x along the columns and the centre at z[4]. The large case has
        // its minimum at -1500 / (2 x 3000) = -0.25, where the surface is 11812.5; being no
        // integer, that value is left unchecked. A surface curving down in x has no minimum there,
        // so the offset stays 0 and the centre score 5 is returned.
        int32_t z[9];
        float x, y;
        int32_t value; // checked unless -1
    } cases[] = {
        {"x^2 + y^2", {2, 1, 2, 1, 0, 1, 2, 1, 2}, 0.0f, 0.0f, 0},
        {"curving down in x", {0, 5, 0, 0, 5, 0, 0, 5, 0}, 0.0f, 0.0f, 5},
        // 12000 + 3000 x^2 + 1500 x + 3000 y^2: minimum at x = -1/4, far past 32-bit products.
        {"SAD-sized",
         {16500, 15000, 19500, 13500, 12000, 16500, 16500, 15000, 19500},
         -0.25f,
         0.0f,
         -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Vect2f offset{9, 9};
        int32_t value = -1;
        VIS2_Quadric_Fit(nullptr, c.z, &offset, &value);
        EXPECT_NEAR(offset.x, c.x, 1e-6f);
        EXPECT_NEAR(offset.y, c.y, 1e-6f);
        if (c.value != -1) {
            EXPECT_EQ(value, c.value);
        }
    }
}

// A ramp source: s(r, c) = 15 r + c.
std::vector<int32_t> ramp()
{
    // A 15 x 15 source in which value / 15 is the row and value % 15 the column.
    std::vector<int32_t> s(225);
    for (int32_t k = 0; k < 225; k++)
        s[k] = k;
    return s;
}

TEST(PatchResample, IdentityGivesTheCentralSamples)
{
    const std::vector<int32_t> s = ramp();
    int32_t rotated[49], warped[49];
    VIS2_Patch_Rotate(s.data(), nullptr, 0.0f, rotated);
    VIS2_Patch_Warp(s.data(), 76.75f, &Matrix33f_IDENTITY, warped);
    for (int32_t r = 0; r < 7; r++)
        for (int32_t c = 0; c < 7; c++) {
            SCOPED_TRACE(testing::Message() << r << ", " << c);
            // The 7 x 7 output covers source rows and columns 5 .. 11, centred on (8, 8), so the
            // first sample is 80.
            EXPECT_EQ(rotated[7 * r + c], 15 * (r + 5) + c + 5);
            EXPECT_EQ(warped[7 * r + c], 15 * (r + 5) + c + 5);
        }
}

TEST(PatchResample, QuarterTurnAboutTheCentre)
{
    const std::vector<int32_t> s = ramp();
    int32_t out[49];
    VIS2_Patch_Rotate(s.data(), nullptr, float(std::numbers::pi / 2), out);
    // Output column k, row r samples the source at (8 - (r - 8), 8 + (k - 8)).
    EXPECT_EQ(out[3 * 7 + 3], 15 * 8 + 8);
    // The top left output reads column 11, row 5 (86), and the top right one column 11, row 11
    // (176). One unit is allowed because the cosine of a float quarter turn is not exactly 0.
    EXPECT_NEAR(out[0], 15 * 5 + 11, 1);
    EXPECT_NEAR(out[6], 15 * 11 + 11, 1);

    // A rotation about the optical axis warps the same way; a strong tilt reads clamped samples.
    const Matrix33f quarter{{0, -1, 0, 1, 0, 0, 0, 0, 1}};
    int32_t warped[49];
    VIS2_Patch_Warp(s.data(), 76.75f, &quarter, warped);
    EXPECT_NEAR(warped[0], out[0], 1);
    // Turns the viewing axis itself by 90 degrees, so the projection leaves the source. The ramp
    // holds 0 .. 224, and results within that range show that the reads were clamped to it.
    const Matrix33f tilt{{0, 0, 1, 0, 1, 0, -1, 0, 0}};
    VIS2_Patch_Warp(s.data(), 76.75f, &tilt, warped);
    for (int32_t v : warped) {
        EXPECT_GE(v, 0);
        EXPECT_LE(v, 224);
    }
}

} // namespace
