#include "magic_carpet/src/magic_carpet_square.h"

#include <gtest/gtest.h>

#include <cmath>

#include "carpet_support.h"
#include "magic_carpet/src/magic_carpet_config.h"
#include "magic_carpet/src/magic_carpet_filter.h"

namespace
{

constexpr float kSquarePi = 3.1415927f;
constexpr float kSquareDegree = kSquarePi / 180.0f;
const std::vector<Tile> kSquareMap = {{{0, 1, 2, 3}, 0, 0}};

// The files read and the picture filtered; the test paints, then tries one scan point.
struct SquareBench : CarpetBench {
    SquareBench() : CarpetBench(320, 240, map_file(kSquareMap))
    {
        testing::internal::CaptureStdout();
        VIS2_magic_carpet_internal_init(&engine);
        testing::internal::GetCapturedStdout();
    }
    void tile(float px, float py, float side, float psi)
    {
        const Placement at = place_tile(px, py, side, psi, engine.focal, engine.cx, engine.cy);
        render(&picture, {{{0, 1, 2, 3}, at.x, at.y}}, at.pose, engine.focal, engine.cx, engine.cy);
    }
    // Colours what `inside` takes (in pixel coordinates) with the first colour, each pixel pair
    // averaged over a 4 x 4 pixel box as a camera's blur would.
    template <typename F> void paint(F inside)
    {
        for (int32_t y = 0; y < 240; ++y)
            for (int32_t x = 0; x < 320; x += 2) {
                int32_t taken = 0;
                for (int32_t k = 0; k < 16; ++k)
                    taken += inside(x - 1.0 + (k % 4), y - 1.5 + (k / 4));
                const Chroma c = kColours[0];
                picture.set(x, y, (c.u * taken + 128 * (16 - taken)) / 16,
                            (c.v * taken + 128 * (16 - taken)) / 16);
            }
    }
    void at(int32_t x, int32_t y, int32_t size)
    {
        VIS2_sobel_filter_magic_carpet_interlaced422(&engine);
        internal().scanX = x;
        internal().scanY = y;
        internal().patternSize = size;
        internal().halfWindow = int32_t(float(size) * 1.4f);
    }
    const DetectedPattern &pattern() { return internal().patterns[internal().count]; }
    int32_t detect() { return VIS2_pattern_detection(&internal(), &engine); }
};

TEST(CarpetSquare, AxisAlignedTile)
{
    SquareBench bench;
    bench.tile(150, 120, 85, 0.0f);
    bench.at(120, 120, 85);
    ASSERT_EQ(bench.detect(), 1);
    const DetectedPattern &p = bench.pattern();
    // The horizontal edges weigh in bin 45, the vertical ones in bins 0 and 89.
    EXPECT_NEAR(p.angle[1], 0.0f, 0.2f * kSquareDegree);
    EXPECT_NEAR(std::fabs(p.angle[0]), kSquarePi / 2, 2.0f * kSquareDegree);
    EXPECT_EQ(p.headingCandidate[0], p.angle[1]);
    for (float side : p.side)
        EXPECT_NEAR(side, 85.0f, 3.0f);
    // Clockwise corners around the tile.
    const Vect2f *c = p.corner;
    EXPECT_GT((c[1].x - c[0].x) * (c[3].y - c[0].y) - (c[1].y - c[0].y) * (c[3].x - c[0].x), 0.0f);
    for (const Vect2f &corner : p.corner) {
        // The blur widens the tile's coloured area by about a pixel on each side.
        EXPECT_NEAR(std::fabs(corner.x - 150.0f), 43.5f, 2.5f);
        EXPECT_NEAR(std::fabs(corner.y - 120.0f), 43.5f, 2.5f);
    }
}

TEST(CarpetSquare, TurnedTile)
{
    SquareBench bench;
    bench.tile(150, 120, 85, 20.0f * kSquareDegree);
    bench.at(120, 120, 85);
    ASSERT_EQ(bench.detect(), 1);
    const DetectedPattern &p = bench.pattern();
    EXPECT_NEAR(std::fabs(p.angle[0] - p.angle[1]), kSquarePi / 2, 3.0f * kSquareDegree);
    EXPECT_NEAR(std::fabs(p.headingCandidate[0]), 20.0f * kSquareDegree, 2.0f * kSquareDegree);
    EXPECT_NEAR(p.side[0], 85.0f, 3.0f);
}

TEST(CarpetSquare, OneEdgeDirectionOrTwoAt70DegreesFail)
{
    {
        SquareBench bench;
        bench.paint([](double x, double) { return x >= 160.0; });
        bench.at(160, 120, 45);
        EXPECT_EQ(VIS2_pattern_direction_detection(&bench.internal()), 0);
    }
    // A roof of edges at +a and -a degrees: 70 degrees apart fail, 90 pass.
    for (int32_t half : {35, 45}) {
        SCOPED_TRACE(half);
        SquareBench bench;
        const double rise = std::tan(half * kSquareDegree);
        bench.paint([rise](double x, double y) { return y < 120.0 - std::fabs(x - 160.0) * rise; });
        bench.at(160, 110, 45);
        EXPECT_EQ(VIS2_pattern_direction_detection(&bench.internal()), half == 45 ? 1 : 0);
    }
}

// Rectangles of one colour: line spacings within 0.85 to 1.18 of each other pair up (widths
// are whole pixel pairs).
TEST(CarpetSquare, SideSpacingRatio)
{
    struct Case {
        int32_t w, h, found;
    } cases[] = {{40, 47, 1}, {40, 50, 0}, {46, 40, 1}, {50, 40, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        SquareBench bench;
        bench.paint([&c](double x, double y) {
            return x >= 140.0 && x < 140.0 + c.w && y >= 100.0 && y < 100.0 + c.h;
        });
        bench.at(160, 120, 45);
        ASSERT_EQ(VIS2_pattern_direction_detection(&bench.internal()), 1);
        EXPECT_EQ(VIS2_pattern_side_detection(&bench.internal()), c.found);
    }
}

TEST(CarpetSquare, WindowMayTouchTheBorderNotCrossIt)
{
    SquareBench bench;
    bench.tile(63, 120, 45, 0.0f);
    bench.at(63, 120, 45); // half window 63: X0 = 0
    EXPECT_EQ(bench.detect(), 1);
    bench.internal().scanX = 62;
    EXPECT_EQ(VIS2_pattern_direction_detection(&bench.internal()), 0);
}

TEST(CarpetSquare, WindowWiderThanTheLineTablesFails)
{
    SquareBench bench;
    bench.tile(160, 120, 85, 0.0f);
    bench.at(160, 120, 85);
    bench.internal().halfWindow = 160; // side 321
    EXPECT_EQ(VIS2_pattern_side_detection(&bench.internal()), 0);
}

TEST(CarpetSquare, ScanPointMustBeColoured)
{
    SquareBench bench;
    bench.tile(150, 120, 85, 0.0f);
    bench.at(150, 120, 85);
    EXPECT_NE(VIS2_impact_inside_pattern(&bench.internal()), 0);
    bench.internal().scanX = 20;
    EXPECT_EQ(VIS2_impact_inside_pattern(&bench.internal()), 0);
}

} // namespace
