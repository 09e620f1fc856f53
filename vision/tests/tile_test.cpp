/*
 * Checks the warps that fill a 32 by 32 destination tile from a source picture, given the source
 * positions of the tile's four corners. Corner sets are chosen so that the expected pixel is known
 * exactly (copies, whole and half pixel shifts, a doubled scale) or can be compared with a double
 * precision blend. The restricted warps are also held to their row range and per-row column
 * bounds, and to repeating the source's border for positions outside it. Random pictures with
 * fixed seeds make a misplaced sample show up as a wrong value.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "motion/of_drawRestrictTile.h"
#include "motion/of_drawTile.h"
#include "synthetic_frame.h"

namespace
{

using vision_testing::interlaced_of;
using vision_testing::PlanarPicture;
using vision_testing::random_picture;
using vision_testing::YuyvFrame;

// Source positions of the tile's corners in 8.8 fixed point. The first digit of a name is the row
// and the second the column, so p01 is the top right corner and p10 the bottom left.
struct Corners {
    Vect2i p00, p01, p10, p11;
};

// Identity corners of the tile at (x0, y0), moved by (dx, dy) in 8.8.
Corners identity(int32_t x0, int32_t y0, int32_t dx = 0, int32_t dy = 0)
{
    // The far corners sit 32 pixels on, one past the last pixel of the tile, so one pixel is a
    // step of exactly 256. Corners on the last pixel (31) would shrink the step and break the
    // exact copies.
    return {{x0 * 256 + dx, y0 * 256 + dy},
            {(x0 + 32) * 256 + dx, y0 * 256 + dy},
            {x0 * 256 + dx, (y0 + 32) * 256 + dy},
            {(x0 + 32) * 256 + dx, (y0 + 32) * 256 + dy}};
}

void draw(const PyramidLevel &src, PyramidLevel &dst, int32_t x0, int32_t y0, const Corners &c)
{
    VIS2_draw_tile_Select(&src, &dst, x0, y0, &c.p00, &c.p01, &c.p10, &c.p11);
}

TEST(TileWarp, IdentityCornersCopyExactlyInEveryFormatPair)
{
    const PlanarPicture src = random_picture(80, 60, 3);
    YuyvFrame srcI = interlaced_of(src);
    PlanarPicture srcCopy = src;
    PyramidLevel sp = srcCopy.picture(), sI = srcI.picture();

    // Pair 0 is interlaced to interlaced, 1 interlaced to planar and 2 planar to planar. Planar to
    // interlaced has no routine and is covered by the death test below.
    for (int pair = 0; pair < 3; pair++) {
        SCOPED_TRACE(pair);
        PlanarPicture dstP(80, 60, 7);
        YuyvFrame dstI = interlaced_of(dstP, 33);
        PyramidLevel dp = dstP.picture(), dI = dstI.picture();
        const PyramidLevel &s = pair == 2 ? sp : sI;
        PyramidLevel &d = pair == 0 ? dI : dp;
        // Tiles whose corners all lie inside the source.
        for (int32_t x0 : {0, 32})
            draw(s, d, x0, 0, identity(x0, 0));
        for (int32_t y = 0; y < 32; y++)
            for (int32_t x = 0; x < 64; x++)
                ASSERT_EQ(pair == 0 ? dstI.luma(x, y) : dstP.at(x, y), src.at(x, y))
                    << x << "," << y;
        // The warp writes luma only: the chroma bytes, at odd offsets, must keep the 33 they were
        // filled with.
        if (pair == 0) {
            for (size_t i = 1; i < dstI.bytes.size(); i += 2)
                ASSERT_EQ(dstI.bytes[i], 33) << "chroma byte " << i;
        }
    }
}

TEST(TileWarp, HalfPixelShiftGivesRoundedMeans)
{
    const PlanarPicture src = random_picture(80, 60, 4);
    PlanarPicture s = src, d(80, 60);
    PyramidLevel sp = s.picture(), dp = d.picture();
    // 128 is half of 256. The left tile is shifted across and the right one down, so each axis is
    // blended alone; samples 10 and 13 must give (10 + 13 + 1) / 2 = 12, a half rounding up.
    draw(sp, dp, 0, 0, identity(0, 0, 128, 0));
    draw(sp, dp, 32, 0, identity(32, 0, 0, 128));
    for (int32_t y = 0; y < 32; y++) {
        for (int32_t x = 0; x < 32; x++)
            ASSERT_EQ(d.at(x, y), (src.at(x, y) + src.at(x + 1, y) + 1) / 2);
        for (int32_t x = 32; x < 64; x++)
            ASSERT_EQ(d.at(x, y), (src.at(x, y) + src.at(x, y + 1) + 1) / 2);
    }
}

// Source position and sample by bilinear blending in double precision.
double reference(const PlanarPicture &src, int32_t x0, int32_t y0, const Corners &c, int32_t x,
                 int32_t y)
{
    // u and v are the pixel's fractions across and down the tile. They reach 31/32 at most,
    // because the far corners belong to the next tile's first pixel.
    const double u = (x - x0) / 32.0, v = (y - y0) / 32.0;
    const auto blend = [&](double a, double b, double cc, double d) {
        return (a * (1 - u) + b * u) * (1 - v) + (cc * (1 - u) + d * u) * v;
    };
    const double px = blend(c.p00.x, c.p01.x, c.p10.x, c.p11.x) / 256.0;
    const double py = blend(c.p00.y, c.p01.y, c.p10.y, c.p11.y) / 256.0;
    // floor rather than a cast, so that a negative position would still give a fraction between 0
    // and 1. The four samples read must lie inside src, since nothing is clamped here.
    const int xi = int(std::floor(px)), yi = int(std::floor(py));
    const double fx = px - xi, fy = py - yi;
    const double top = src.at(xi, yi) * (1 - fx) + src.at(xi + 1, yi) * fx;
    const double bottom = src.at(xi, yi + 1) * (1 - fx) + src.at(xi + 1, yi + 1) * fx;
    return top * (1 - fy) + bottom * fy;
}

TEST(TileWarp, GeneralCornersFollowBilinearBlend)
{
    const PlanarPicture src = random_picture(80, 60, 5);
    PlanarPicture s = src;
    PyramidLevel sp = s.picture();
    std::mt19937 random(6);
    // 700 / 256 is about 2.7 pixels. For the tile at (24, 12) the source positions then stay
    // within about 21 to 59 across and 9 to 47 down, inside the 80 by 60 picture, as reference()
    // needs.
    std::uniform_int_distribution<int32_t> jitter(-700, 700);
    for (int trial = 0; trial < 20; trial++) {
        PlanarPicture d(80, 60);
        PyramidLevel dp = d.picture();
        Corners c = identity(24, 12);
        for (Vect2i *p : {&c.p00, &c.p01, &c.p10, &c.p11}) {
            p->x += jitter(random);
            p->y += jitter(random);
        }
        VIS2_draw_tile_PtoP(&sp, &dp, 24, 12, &c.p00, &c.p01, &c.p10, &c.p11);
        // One grey level of tolerance leaves room for the warp's integer rounding against the
        // double precision value.
        for (int32_t y = 12; y < 44; y++)
            for (int32_t x = 24; x < 56; x++)
                ASSERT_NEAR(d.at(x, y), reference(src, 24, 12, c, x, y), 1.0)
                    << "trial " << trial << " at " << x << "," << y;
    }
}

TEST(RestrictTileWarp, LastTileRowsStopAtThePictureEdge)
{
    const PlanarPicture src = random_picture(80, 60, 8);
    PlanarPicture s = src, d(80, 60, 1);
    PyramidLevel sp = s.picture(), dp = d.picture();
    std::vector<int32_t> xmin(60, 0), xmax(60, 79);
    // -512 is two whole pixels up, so the result is an exact copy of row y - 2. The tile covers
    // rows 32 to 63, but the row range passed below ends at 59, the picture's last row.
    const Corners c = identity(32, 32, 0, -512);
    VIS2_draw_restrict_tile_PtoP(&sp, &dp, 32, 32, &c.p00, &c.p01, &c.p10, &c.p11, 0, 59,
                                 xmin.data(), xmax.data());
    for (int32_t y = 32; y < 60; y++)
        for (int32_t x = 32; x < 64; x++)
            ASSERT_EQ(d.at(x, y), src.at(x, y - 2));
    // The pixels just left of, right of and above the tile keep the fill value 1.
    EXPECT_EQ(d.at(31, 59), 1);
    EXPECT_EQ(d.at(64, 59), 1);
    EXPECT_EQ(d.at(40, 31), 1);
}

TEST(RestrictTileWarp, DrawsOnlyInsideTheBoundsAndReadsBorderSamples)
{
    const PlanarPicture src = random_picture(80, 60, 9);
    PlanarPicture s = src, d(80, 60, 1);
    PyramidLevel sp = s.picture(), dp = d.picture();
    std::vector<int32_t> xmin(60), xmax(60);
    for (int32_t y = 0; y < 60; y++) {
        // The left bounds, 50 to 54, lie left of the tile, so its own edge at 64 starts each row;
        // the right bounds, 70 to 76, cut inside it. Row 35 is drawn from 64 to 70 and row 41 from
        // 64 to 76.
        xmin[y] = 50 + y % 5;
        xmax[y] = 70 + y % 7;
    }
    // The tile at x0 = 64 reads up to 32 columns beyond the source's right edge.
    const Corners c = identity(64, 32);
    VIS2_draw_restrict_tile_PtoP(&sp, &dp, 64, 32, &c.p00, &c.p01, &c.p10, &c.p11, 35, 57,
                                 xmin.data(), xmax.data());
    for (int32_t y = 0; y < 60; y++) {
        for (int32_t x = 0; x < 80; x++) {
            const bool drawn = y >= 35 && y <= 57 && x >= 64 && x >= xmin[y] && x <= xmax[y];
            if (drawn)
                ASSERT_EQ(d.at(x, y), src.at(std::min(x, 79), y)) << x << "," << y;
            else
                ASSERT_EQ(d.at(x, y), 1) << x << "," << y;
        }
    }
}

TEST(RestrictTileWarp, PositionsLeftOfAndAboveTheSourceReadTheBorder)
{
    const PlanarPicture src = random_picture(40, 40, 10);
    PlanarPicture s = src, d(40, 40, 1);
    PyramidLevel sp = s.picture(), dp = d.picture();
    std::vector<int32_t> xmin(40, 0), xmax(40, 39);
    // Moves the source position 5.5 pixels left and 3 up: pixel (x, y) reads (x - 5.5, y - 3).
    const Corners c = identity(0, 0, -5 * 256 - 128, -3 * 256);
    VIS2_draw_restrict_tile_PtoP(&sp, &dp, 0, 0, &c.p00, &c.p01, &c.p10, &c.p11, 0, 39, xmin.data(),
                                 xmax.data());
    // Pixels (0, 0) and (3, 1) fall off both the left and the top edge and take the corner sample.
    // Pixel (10, 1) reads (4.5, -2), clamped in y only, so it still blends columns 4 and 5 of row
    // 0. Pixel (1, 10) reads (-4.5, 7), clamped in x only.
    EXPECT_EQ(d.at(0, 0), src.at(0, 0));
    EXPECT_EQ(d.at(3, 1), src.at(0, 0));
    EXPECT_EQ(d.at(10, 1), (src.at(4, 0) + src.at(5, 0) + 1) / 2);
    EXPECT_EQ(d.at(1, 10), src.at(0, 7));
    EXPECT_EQ(d.at(31, 31), (src.at(25, 28) + src.at(26, 28) + 1) / 2);
}

TEST(RestrictTileWarp, RowsOffTheSourceAtBothEndsClampEachEnd)
{
    // Twice the source's scale across: each row reads columns -16, -14, ... 46, so its first
    // eight and last eight positions fall off the source, on either side of a run inside it.
    const PlanarPicture src = random_picture(32, 32, 12);
    PlanarPicture s = src, d(32, 32, 1);
    PyramidLevel sp = s.picture(), dp = d.picture();
    std::vector<int32_t> xmin(32, 0), xmax(32, 31);
    // 64 source columns over 32 pixels make a step of 2. Pixel 8 reads column 0 and pixel 23
    // column 30, the ends of the inner run; pixel 24 would read 32 and takes 31 instead.
    const Corners c = {{-16 * 256, 0}, {48 * 256, 0}, {-16 * 256, 32 * 256}, {48 * 256, 32 * 256}};
    VIS2_draw_restrict_tile_PtoP(&sp, &dp, 0, 0, &c.p00, &c.p01, &c.p10, &c.p11, 0, 31, xmin.data(),
                                 xmax.data());
    for (int32_t y = 0; y < 32; y++)
        for (int32_t x = 0; x < 32; x++)
            ASSERT_EQ(d.at(x, y), src.at(std::clamp(2 * x - 16, 0, 31), y)) << x << "," << y;
}

TEST(RestrictTileWarp, SameResultsInEveryFormatPair)
{
    const PlanarPicture src = random_picture(80, 60, 11);
    PlanarPicture s = src;
    YuyvFrame sI = interlaced_of(src);
    PyramidLevel sp = s.picture(), si = sI.picture();
    std::vector<int32_t> xmin(60, 3), xmax(60, 77);
    // A skewed tile whose top right corner lies above the source, so blending and border handling
    // are both compared between the formats.
    const Corners c{
        {32 * 256 + 100, 300}, {64 * 256 + 900, -200}, {33 * 256, 32 * 256}, {70 * 256, 30 * 256}};
    PlanarPicture dP(80, 60), dIP(80, 60);
    // Made before anything is drawn, so dI starts with the same luma as dP and the comparison can
    // cover the whole picture, undrawn pixels included.
    YuyvFrame dI = interlaced_of(dP);
    PyramidLevel dp = dP.picture(), dip = dIP.picture(), di = dI.picture();
    VIS2_draw_restrict_tile_Select(&sp, &dp, 32, 0, &c.p00, &c.p01, &c.p10, &c.p11, 2, 40,
                                   xmin.data(), xmax.data());
    VIS2_draw_restrict_tile_Select(&si, &dip, 32, 0, &c.p00, &c.p01, &c.p10, &c.p11, 2, 40,
                                   xmin.data(), xmax.data());
    VIS2_draw_restrict_tile_Select(&si, &di, 32, 0, &c.p00, &c.p01, &c.p10, &c.p11, 2, 40,
                                   xmin.data(), xmax.data());
    for (int32_t y = 0; y < 60; y++)
        for (int32_t x = 0; x < 80; x++) {
            ASSERT_EQ(dIP.at(x, y), dP.at(x, y));
            ASSERT_EQ(dI.luma(x, y), dP.at(x, y));
        }
}

TEST(TileWarpDeathTest, UnsupportedFormatPairsStop)
{
    PlanarPicture p(32, 32);
    YuyvFrame i = interlaced_of(p);
    PyramidLevel planar = p.picture(), interlaced = i.picture();
    const Corners c = identity(0, 0);
    std::vector<int32_t> bounds(32, 0);
    // The expected text also pins the format numbers, 1 for planar and 2 for interlaced. The
    // statement runs in a child process, so stopping there doesn't end the test run.
    EXPECT_DEATH(VIS2_draw_tile_Select(&planar, &interlaced, 0, 0, &c.p00, &c.p01, &c.p10, &c.p11),
                 "no tile drawing function available : format src 1, format dst 2");
    EXPECT_DEATH(VIS2_draw_restrict_tile_Select(&planar, &interlaced, 0, 0, &c.p00, &c.p01, &c.p10,
                                                &c.p11, 0, 31, bounds.data(), bounds.data()),
                 "no restrict tile drawing function available : format src 1, format dst 2");
}

} // namespace
