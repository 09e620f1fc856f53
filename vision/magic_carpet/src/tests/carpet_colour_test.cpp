/*
 * Checks how painted quadrants become colour classes, how the classes are matched to a map row and
 * rotation, and how the quadrilateral helpers bound and average chroma. ColourBench writes map and
 * colour files, initialises the engine from them, and then paints a square and its corners
 * directly into pattern record 0, so no square search is involved. The helper tests at the end
 * work without the bench, on bare pictures and bounds.
 */
#include "magic_carpet/src/magic_carpet_colour.h"

#include <gtest/gtest.h>

#include "carpet_support.h"
#include "magic_carpet/src/magic_carpet_config.h"

namespace
{

// A 60-pixel square at (100..159, 60..119) whose quadrants (clockwise from the top left) are
// painted in the given classes; its corners are put in the current pattern record.
struct ColourBench : CarpetBench {
    ColourBench(const std::vector<Tile> &map, const char *colours = kColourFile)
        : CarpetBench(320, 240, map_file(map), colours)
    {
        // Initialisation prints what it reads. The capture keeps that out of the test log, and the
        // text is dropped.
        testing::internal::CaptureStdout();
        VIS2_magic_carpet_internal_init(&engine);
        testing::internal::GetCapturedStdout();
    }
    void square(const int32_t classes[4])
    {
        // Two neighbouring pixels share one chroma pair, so x moves in steps of 2.
        for (int32_t y = 60; y < 120; ++y)
            for (int32_t x = 100; x < 160; x += 2) {
                const bool right = x >= 130, bottom = y >= 90;
                const int32_t quadrant = bottom ? (right ? 2 : 3) : (right ? 1 : 0);
                const Chroma c = kColours[classes[quadrant]];
                picture.set(x, y, c.u, c.v);
            }
        DetectedPattern &p = internal().patterns[0];
        // Corners are the outermost painted pixels, hence 159 and 119 rather than 160 and 120.
        p.corner[0] = {100, 60};
        p.corner[1] = {159, 60};
        p.corner[2] = {159, 119};
        p.corner[3] = {100, 119};
    }
    const DetectedPattern &pattern() { return internal().patterns[0]; }
};

TEST(CarpetColour, QuadrantsClassifiedAndCentreSet)
{
    ColourBench bench({{{0, 1, 2, 3}, 0, 0}});
    // No turn of the map row gives this order, so the expected classes must come from the picture
    // and not from the map.
    const int32_t classes[4] = {3, 2, 1, 0};
    bench.square(classes);
    ASSERT_EQ(VIS2_color_detection(&bench.engine), 1);
    for (int32_t k = 0; k < 4; ++k)
        EXPECT_EQ(bench.pattern().quadrantColor[k], classes[k]);
    // Half a pixel beyond the mean of the corner coordinates, which is 129.5 and 89.5.
    EXPECT_FLOAT_EQ(bench.pattern().center.x, 130.0f);
    EXPECT_FLOAT_EQ(bench.pattern().center.y, 90.0f);
}

TEST(CarpetColour, RowAndRotationOfTheMap)
{
    // The cases follow map[j] = seen[(j + rotation) % 4]. For the row 0, 1, 1, 2 and rotation 1,
    // map[0] is seen[1] = 0 and map[3] is seen[0] = 2.
    const int32_t seen[4] = {2, 0, 1, 1};
    struct Case {
        const char *name;
        std::vector<Tile> map;
        int32_t row, rotation;
    } cases[] = {
        {"turned by one", {{{3, 3, 3, 3}, 0, 0}, {{0, 1, 1, 2}, 0, 0}}, 1, 1},
        {"turned by three", {{{1, 2, 0, 1}, 0, 0}}, 0, 3},
        {"earlier row wins", {{{1, 2, 0, 1}, 0, 0}, {{0, 1, 1, 2}, 0, 0}}, 0, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ColourBench bench(c.map);
        bench.square(seen);
        ASSERT_EQ(VIS2_pattern_recognition(&bench.engine), 1);
        EXPECT_EQ(bench.pattern().mapRow, c.row);
        EXPECT_EQ(bench.pattern().rotation, c.rotation);
    }
    // This row holds two quadrants of class 0 and the square shows one, so no rotation can match.
    ColourBench unknown({{{0, 0, 1, 2}, 0, 0}});
    unknown.square(seen);
    EXPECT_EQ(VIS2_pattern_recognition(&unknown.engine), 0);
}

TEST(CarpetColour, BadFlagFailsDetectionOnly)
{
    // Class 0 carries the flag 2. Detection is expected to fail even though the whole square is
    // painted in class 1.
    ColourBench bench({{{0, 1, 2, 3}, 0, 0}}, "0\t2, 1, 1.0, 60.0, 0.0, -1.0\n"
                                              "1\t0, 1, 1.0, -60.0, 0.0, -1.0\n"
                                              "gris\t128, 128, 30, 40\n");
    const int32_t classes[4] = {1, 1, 1, 1};
    bench.square(classes);
    EXPECT_EQ(VIS2_color_detection(&bench.engine), 0);
    const int32_t flags[2] = {2, 1};
    const float coefficients[4] = {1.0f, 60.0f, 0.0f, -1.0f};
    EXPECT_EQ(VIS2_MC_isColor(flags, coefficients, kColours[1].u, kColours[1].v), 1);
    // A flag other than 0 or 1 sets no condition in VIS2_MC_isColor, so with two of them even
    // chroma 0, 0 belongs to the class.
    const int32_t bothBad[2] = {2, 5};
    EXPECT_EQ(VIS2_MC_isColor(bothBad, coefficients, 0, 0), 1);
}

TEST(CarpetColour, MissingColourFileRecognisesNothing)
{
    ColourBench bench({{{0, 1, 2, 3}, 0, 0}}, nullptr);
    const int32_t classes[4] = {0, 1, 2, 3};
    bench.square(classes);
    EXPECT_EQ(VIS2_color_detection(&bench.engine), 0);
}

TEST(CarpetColour, ColourOnABoundaryLineBelongsToNeitherSide)
{
    // The second line is V = -1, and flag 1 asks for V above it, which holds for any chroma value.
    // The outcome therefore rests on the first line: at U = 100 the boundary is V = 110.
    const float coefficients[4] = {1.0f, 10.0f, 0.0f, -1.0f}; // V = U + 10
    const int32_t above[2] = {1, 1}, below[2] = {0, 1};
    struct Case {
        int32_t v, above, below;
    } cases[] = {{110, 0, 0}, {111, 1, 0}, {109, 0, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.v);
        EXPECT_EQ(VIS2_MC_isColor(above, coefficients, 100, c.v), c.above);
        EXPECT_EQ(VIS2_MC_isColor(below, coefficients, 100, c.v), c.below);
    }
}

TEST(CarpetColour, MeanNeedsFiveSamples)
{
    InterlacedPicture picture(32, 16);
    // A uniform picture makes the mean exact whichever samples are taken. Chroma columns are 2
    // pixels apart, so x from 4 to 6 gives 2 columns and 4 to 8 gives 3: 4 samples are too few, 6
    // are enough.
    picture.fill(90, 170);
    struct Case {
        Vect2i p[4];
        int32_t measured;
    } cases[] = {
        {{{4, 4}, {6, 4}, {6, 5}, {4, 5}}, 0}, // 2 x 2 samples
        {{{4, 4}, {8, 4}, {8, 5}, {4, 5}}, 1}, // 3 x 2 samples
        {{{8, 4}, {4, 4}, {4, 8}, {8, 8}}, 0}, // counter-clockwise: left bound beyond right
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.measured);
        QuadriBounds bounds{};
        VIS2_fill_quadri(c.p[0], c.p[1], c.p[2], c.p[3], &bounds);
        int32_t uv[2] = {0, 0};
        EXPECT_EQ(VIS2_mean_color_quadri(&bounds, uv, &picture.level, 0), c.measured);
        if (c.measured) {
            EXPECT_EQ(uv[0], 90);
            EXPECT_EQ(uv[1], 170);
        }
        VIS2_free_quadri(&bounds);
        // Freeing must also reset the pointer, not just release the rows.
        EXPECT_EQ(bounds.left, nullptr);
    }
}

TEST(CarpetColour, QuadrilateralBoundsPerRow)
{
    QuadriBounds bounds{};
    // A diamond: top (10, 0), right (14, 4), bottom (10, 8), left (6, 4).
    VIS2_fill_quadri({10, 0}, {14, 4}, {10, 8}, {6, 4}, &bounds);
    ASSERT_EQ(bounds.rowCount, 9);
    EXPECT_EQ(bounds.firstRow, 0);
    EXPECT_EQ(bounds.lastRow, 8);
    // Bounds are inclusive on both sides: rows 0 and 8 hold the single pixel 10, and row 4 holds 6
    // to 14. The edges move one pixel per row, so no rounding enters.
    const int32_t left[9] = {10, 9, 8, 7, 6, 7, 8, 9, 10};
    const int32_t right[9] = {10, 11, 12, 13, 14, 13, 12, 11, 10};
    for (int32_t r = 0; r < 9; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(bounds.left[r], left[r]);
        EXPECT_EQ(bounds.right[r], right[r]);
    }
    VIS2_free_quadri(&bounds);
}

} // namespace
