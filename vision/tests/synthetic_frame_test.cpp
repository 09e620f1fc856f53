/*
 * Checks the synthetic picture helpers, which the tile tests also draw on, against results known
 * in advance: whole-pixel shifts, an identity rotation, the interlaced byte layout, the texture
 * evaluated as a grid and a projection small enough to work by hand.
 */
#include <gtest/gtest.h>

#include <vector>

#include "synthetic_frame.h"

namespace
{

using namespace vision_testing;

TEST(SyntheticFrame, ShiftsAndRotationsAreExact)
{
    const Texture texture;
    const YuyvFrame base = render_shifted(texture, 64, 48, 0, 0);
    const YuyvFrame moved = render_shifted(texture, 64, 48, 3, -2);
    const Rotation identity{1, 0, 0, 0, 1, 0, 0, 0, 1};
    const YuyvFrame still = render_rotated(texture, 64, 48, {100, 32, 24}, identity);
    EXPECT_EQ(still.bytes, base.bytes);
    // The content moves by (3, -2), so moved (3, 0) shows base (0, 2). Columns 0 to 2 and rows 46
    // and 47 are left out because their source lies outside base.
    for (int32_t y = 0; y < 46; y++)
        for (int32_t x = 3; x < 64; x++)
            ASSERT_EQ(moved.luma(x, y), base.luma(x - 3, y + 2));

    // Y U Y V with neutral chroma; the texture uses most of the grey range.
    PyramidLevel p = YuyvFrame(base).picture();
    EXPECT_EQ(p.format, FORMAT_INTERLACED);
    EXPECT_EQ(p.u - p.y, 1);
    EXPECT_EQ(p.v - p.y, 3);
    int low = 255, high = 0;
    for (size_t i = 0; i < base.bytes.size(); i++) {
        if (i % 2) {
            ASSERT_EQ(base.bytes[i], 128);
        } else {
            low = std::min(low, int(base.bytes[i]));
            high = std::max(high, int(base.bytes[i]));
        }
    }
    EXPECT_LT(low, 70);
    EXPECT_GT(high, 186);
    EXPECT_GT(low, 0);
    EXPECT_LT(high, 255);
}

TEST(SyntheticFrame, AGridOfTheTextureIsItsValueAtEachPoint)
{
    const Texture texture(7);
    constexpr int columns = 37, rows = 23;
    std::vector<double> values(columns * rows);
    // The grid is row-major with unit steps, from a start that is negative in x and fractional in
    // both axes.
    texture.grid(-5.25, 301.5, columns, rows, values.data());
    for (int j = 0; j < rows; j++)
        for (int i = 0; i < columns; i++)
            ASSERT_NEAR(values[size_t(j) * columns + i], texture.at(-5.25 + i, 301.5 + j), 1e-9)
                << i << ", " << j;
}

TEST(SyntheticFrame, PinholeProjectionOfAQuarterTurnAboutTheOpticalAxis)
{
    const Rotation quarter{0, -1, 0, 1, 0, 0, 0, 0, 1};
    double sx, sy;
    // (90, 60) lies 10 to the right of the centre (80, 60); the matrix turns the offset (10, 0)
    // into (0, 10), which gives (80, 70).
    project(quarter, {153.5, 80, 60}, 90, 60, sx, sy);
    EXPECT_NEAR(sx, 80, 1e-9);
    EXPECT_NEAR(sy, 70, 1e-9);
}

} // namespace
