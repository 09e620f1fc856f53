/*
 * Runs the chroma filter on small painted pictures and checks the four planes it writes: colour
 * distance to a grey reference, the smoothed distance, and the gradient's magnitude and direction.
 * A test adjusts the bench's thresholds or grey point first, then paints, calls filter() and reads
 * the planes through at(). Expected values are worked out by hand, or recomputed from the filter's
 * own smoothed plane.
 */
#include "magic_carpet/src/magic_carpet_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "carpet_support.h"

namespace
{

const std::vector<Tile> kFilterMap = {{{0, 1, 2, 3}, 0, 0}};

// An engine with the thresholds set by hand, its picture painted by the test.
struct FilterBench : CarpetBench {
    FilterBench(int32_t w, int32_t h) : CarpetBench(w, h, map_file(kFilterMap))
    {
        internal().initialised = 1;
        internal().smoothFloor = 20;
        internal().smoothCeiling = 30;
        internal().sobelThreshold = 40;
        // The unpainted picture is also 128, 128, so its distance is 0 until a test paints it.
        internal().greyU = internal().greyV = 128;
    }
    void filter() { VIS2_sobel_filter_magic_carpet_interlaced422(&engine); }
    int32_t at(int32_t x, int32_t y) const { return y * picture.level.width + x; }
};

TEST(CarpetFilter, DistanceIsStoredModulo256InBothPixelsOfAPair)
{
    FilterBench bench(16, 8);
    // With grey at 0 the distance is simply u + v: 150 + 150 = 300 wraps to 44, while 100 + 20 =
    // 120 fits.
    bench.internal().greyU = bench.internal().greyV = 0;
    bench.picture.fill(150, 150);
    bench.picture.set(4, 3, 100, 20);
    bench.filter();
    EXPECT_EQ(bench.internal().colorDistance[bench.at(0, 0)], 44);
    EXPECT_EQ(bench.internal().colorDistance[bench.at(4, 3)], 120);
    EXPECT_EQ(bench.internal().colorDistance[bench.at(5, 3)], 120);
}

TEST(CarpetFilter, SmoothedValuesFloorAndCeiling)
{
    struct Case {
        int32_t distance, smoothed;
    } cases[] = {{19, 0}, {20, 20}, {29, 29}, {35, 30}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.distance);
        FilterBench bench(16, 8);
        // Only u leaves grey, so the distance is c.distance everywhere; a flat picture also leaves
        // the gradient at 0.
        bench.picture.fill(128 + c.distance, 128);
        bench.filter();
        EXPECT_EQ(bench.internal().smoothed[bench.at(0, 0)], c.smoothed);
        EXPECT_EQ(bench.internal().smoothed[bench.at(7, 4)], c.smoothed);
        EXPECT_EQ(bench.internal().magnitude[bench.at(7, 4)], 0);
    }
}

TEST(CarpetFilter, VerticalEdgesPointStraightUpOrDown)
{
    for (bool brightRight : {true, false}) {
        SCOPED_TRACE(brightRight);
        FilterBench bench(16, 8);
        for (int32_t y = 0; y < 8; ++y)
            for (int32_t x = 0; x < 16; x += 2)
                bench.picture.set(x, y, (x >= 8) == brightRight ? 200 : 128, 128);
        bench.filter();
        const int32_t i = bench.at(8, 4);
        EXPECT_GT(bench.internal().magnitude[i], 40);
        // All rows are alike, so gy is 0 and the sign comes from gx alone: positive when the right
        // half is the bright one.
        EXPECT_EQ(bench.internal().direction[i], brightRight ? 1.5707964f : -1.5707964f);
        // The border keeps no gradient.
        EXPECT_EQ(bench.internal().magnitude[bench.at(8, 0)], 0);
    }
}

// Against a per-pixel reference: the table below 512, atanf above.
TEST(CarpetFilter, DirectionsFromTheTableAndFromAtanf)
{
    FilterBench bench(64, 32);
    // Floor 0, ceiling 255 and threshold 0 cut nothing away, so even weak gradients can be
    // compared.
    bench.internal().smoothFloor = 0;
    bench.internal().smoothCeiling = 255;
    bench.internal().sobelThreshold = 0;
    std::mt19937 random(7);
    // Noise on the left, strong stripes (|gx| beyond 511) on the right.
    for (int32_t y = 0; y < 32; ++y)
        for (int32_t x = 0; x < 64; x += 2)
            if (x < 32)
                bench.picture.set(x, y, int32_t(random() % 256), 128);
            else
                bench.picture.set(x, y, (x / 4) % 2 ? 128 : 0, (x / 4) % 2 ? 128 : 1 + 9 * (y % 3));
    // The coloured stripes have distance 128 + 127, 118 or 109, that is 255, 246 or 237 by y % 3:
    // below the wrap at 256, yet changing by row so that gy is not 0 throughout.
    bench.filter();
    const MagicCarpetInternal &in = bench.internal();
    int32_t large = 0, small = 0;
    for (int32_t y = 1; y < 31; ++y)
        for (int32_t x = 1; x < 63; ++x) {
            // Rows are 64 wide, so s[-63] is the upper right neighbour and s[63] the lower left.
            const uint8_t *s = in.smoothed + bench.at(x, y);
            const int32_t gx = (s[-63] + 2 * s[1] + s[65]) - (s[-65] + 2 * s[-1] + s[63]);
            const int32_t gy = (s[63] + 2 * s[64] + s[65]) - (s[-65] + 2 * s[-64] + s[-63]);
            // Without gy the quotient gx / gy below has no value.
            if (abs(gx) + abs(gy) == 0 || gy == 0)
                continue;
            float expected;
            if (abs(gx) <= 511 && abs(gy) <= 511) {
                expected = float(std::atan2(double(abs(gx)), double(abs(gy))));
                expected = (gx < 0) != (gy < 0) ? -expected : expected;
                ++small;
            } else {
                expected = atanf(float(gx) / float(gy));
                ++large;
            }
            ASSERT_EQ(in.direction[bench.at(x, y)], expected) << x << ", " << y;
            ASSERT_EQ(in.magnitude[bench.at(x, y)], abs(gx) + abs(gy));
        }
    // Both branches must have run, or the comparison would prove less than it seems.
    EXPECT_GT(large, 0);
    EXPECT_GT(small, 0);
}

TEST(CarpetFilterDeathTest, OddWidthIsFatal)
{
    FilterBench bench(16, 8);
    bench.internal().width = 15;
    EXPECT_DEATH(bench.filter(), "Assertion failed: width is not a multiple of 2");
}

} // namespace
