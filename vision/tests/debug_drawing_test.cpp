/*
 * Draws segments, rectangles, corners, trackers and flow into small pictures and checks which
 * pixels and chroma bytes change. blank() supplies Y U Y V pictures filled with 128 and
 * luma_equal() collects the pixels holding the drawn value, so a test must draw with a luma other
 * than 128. The rectangle tests use the other byte order through Uyvy, and DrawnGang stands in for
 * a full gang in the corner and tracker tests.
 */
#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

#include "motion/debug_drawing.h"
#include "synthetic_frame.h"

namespace
{

using vision_testing::YuyvFrame;
using Pixels = std::set<std::pair<int32_t, int32_t>>;

YuyvFrame blank(int32_t w, int32_t h)
{
    YuyvFrame f;
    f.width = w;
    f.height = h;
    f.bytes.assign(size_t(2) * w * h, 128);
    return f;
}

Pixels luma_equal(const YuyvFrame &f, uint8_t value)
{
    Pixels out;
    for (int32_t y = 0; y < f.height; y++)
        for (int32_t x = 0; x < f.width; x++)
            if (f.luma(x, y) == value)
                out.insert({x, y});
    return out;
}

TEST(DebugSegment, PixelsOfShortSegments)
{
    // Sloping segments are walked from their left end, whichever end is given first, with the row
    // offset truncated towards 0. From (0, 2) to (4, 0) the offsets are 0, -0.5, -1, -1.5 and -2,
    // which gives rows 2, 2, 1, 1 and 0. Equal end points draw nothing.
    struct Case {
        Vect2i from, to;
        Pixels pixels;
    } cases[] = {
        {{5, 5}, {5, 5}, {}},
        {{0, 0}, {3, 1}, {{0, 0}, {1, 0}, {2, 0}, {3, 1}}},
        {{3, 1}, {0, 0}, {{0, 0}, {1, 0}, {2, 0}, {3, 1}}},
        {{2, 0}, {2, 3}, {{2, 0}, {2, 1}, {2, 2}, {2, 3}}},
        {{0, 3}, {3, 0}, {{0, 3}, {1, 2}, {2, 1}, {3, 0}}},
        {{4, 0}, {0, 2}, {{0, 2}, {1, 2}, {2, 1}, {3, 1}, {4, 0}}},
    };
    for (const Case &k : cases) {
        YuyvFrame f = blank(8, 6);
        PyramidLevel p = f.picture();
        VIS2_Debug_TraceSegment(&k.from, &k.to, 7, &p);
        EXPECT_EQ(luma_equal(f, 7), k.pixels) << k.from.x << "," << k.from.y;
        // The odd bytes are chroma, which a segment drawn without a colour leaves alone.
        for (size_t i = 1; i < f.bytes.size(); i += 2)
            ASSERT_EQ(f.bytes[i], 128);
    }
}

TEST(DebugSegment, DrawsOnlyInsideThePicture)
{
    YuyvFrame f = blank(8, 6);
    PyramidLevel p = f.picture();
    const Vect2i from{-4, 2}, to{20, 2};
    VIS2_Debug_TraceSegment(&from, &to, 0, &p);
    Pixels row;
    for (int32_t x = 0; x < 8; x++)
        row.insert({x, 2});
    EXPECT_EQ(luma_equal(f, 0), row);

    const Vect2i a{3, -10}, b{3, 100};
    VIS2_Debug_TraceSegment_color(&a, &b, 9, 1, 2, &p);
    EXPECT_EQ(luma_equal(f, 9).size(), 2u * 6);
}

TEST(DebugSegment, ColouredSegmentPaintsWholePairs)
{
    YuyvFrame f = blank(8, 4);
    PyramidLevel p = f.picture();
    // Columns 3 and 4 lie in different pairs, (2, 3) and (4, 5), so a segment of two pixels paints
    // four.
    const Vect2i from{3, 1}, to{4, 1};
    VIS2_Debug_TraceSegment_color(&from, &to, 200, 10, 20, &p);
    EXPECT_EQ(luma_equal(f, 200), (Pixels{{2, 1}, {3, 1}, {4, 1}, {5, 1}}));
    // Y U Y V: U at byte 1, V at byte 3 of each pair.
    const int32_t row = 1 * 16;
    EXPECT_EQ(f.bytes[row + 4 + 1], 10);
    EXPECT_EQ(f.bytes[row + 4 + 3], 20);
    EXPECT_EQ(f.bytes[row + 8 + 1], 10);
    EXPECT_EQ(f.bytes[row + 8 + 3], 20);
    EXPECT_EQ(f.bytes[row + 0 + 1], 128);
    EXPECT_EQ(f.bytes[row + 12 + 1], 128);
}

// A U Y V Y picture, as the rectangle writes whole pairs through u.
struct Uyvy {
    std::vector<uint8_t> bytes;
    PyramidLevel p{};
    // The plane pointers refer to this object's own vector, so a copy would still draw into the
    // original. Two pixels share one chroma sample, hence the chroma width w / 2 at full height.
    Uyvy(int32_t w, int32_t h) : bytes(size_t(2) * w * h, 128)
    {
        p.width = w;
        p.height = h;
        p.u = bytes.data();
        p.y = bytes.data() + 1;
        p.v = bytes.data() + 2;
        p.uWidth = p.vWidth = w / 2;
        p.uHeight = p.vHeight = h;
        p.format = FORMAT_INTERLACED;
    }
    bool painted(int32_t pair, int32_t row) const
    {
        // A pair takes four bytes; the values match calls that pass luma 2, U 1 and V 3.
        const uint8_t *q = &bytes[row * 2 * p.width + 4 * pair];
        return q[0] == 1 && q[1] == 2 && q[2] == 3 && q[3] == 2;
    }
};

TEST(DebugRectangle, OutlineInPixelPairs)
{
    Uyvy pic(32, 16);
    const Vect2i centre{16, 8};
    // Width 8 around 16 spans columns 12 to 20, which are pairs 6 to 10; height 6 around 8 spans
    // rows 5 to 11.
    VIS2_Debug_TraceRectangle_color(&centre, 8, 6, 2, 1, 3, &pic.p);
    // Pairs 6..10, rows 5..11.
    for (int32_t row = 0; row < 16; row++)
        for (int32_t pair = 0; pair < 16; pair++) {
            const bool edge = (pair == 6 || pair == 10) && row >= 5 && row <= 11;
            const bool line = (row == 5 || row == 11) && pair >= 6 && pair < 10;
            EXPECT_EQ(pic.painted(pair, row), edge || line) << pair << "," << row;
        }
}

TEST(DebugRectangle, ClippedAtThePictureEdges)
{
    Uyvy pic(16, 8);
    const Vect2i corner{15, 7};
    // The rectangle would span columns -5 to 35 and rows -13 to 27. Its sides are moved to the
    // picture's edges rather than dropped, so the outline runs along the border.
    VIS2_Debug_TraceRectangle_color(&corner, 40, 40, 2, 1, 3, &pic.p);
    EXPECT_TRUE(pic.painted(0, 0));
    EXPECT_TRUE(pic.painted(7, 7));
    EXPECT_TRUE(pic.painted(0, 7));
    const Vect2i far{200, -50};
    VIS2_Debug_TraceRectangle_color(&far, 8, 8, 2, 1, 3, &pic.p);
}

// A gang of two trackers and a level-2 corner list, without the gang's buffers.
struct DrawnGang {
    CornerLists lists{};
    CornerTracker trackers[2]{};
    PositionPredictor predictors[2]{};
    CornerTrackerGang gang{};
    DrawnGang()
    {
        lists.trackerCount = 2;
        lists.levelLists[2].level = 2;
        gang.lists = &lists;
        gang.trackers = trackers;
        gang.predictors = predictors;
    }
};

TEST(DebugCorners, SquaresScaledToThePicture)
{
    DrawnGang g;
    CornerList &list = g.lists.levelLists[2];
    list.count = 2;
    list.corners[0] = Vect2i{1, 1};
    list.corners[1] = Vect2i{20, 20}; // outside: skipped
    YuyvFrame f = blank(8, 6);
    PyramidLevel p = f.picture();
    p.level = 1; // scale 2
    // The list is on level 2 and the picture on level 1, so corner (1, 1) becomes a 2 x 2 square
    // starting at (2, 2), while (20, 20) would start at (40, 40).
    VIS2_Debug_DrawCorners(&g.gang, &p);
    EXPECT_EQ(luma_equal(f, 150), (Pixels{{2, 2}, {3, 2}, {2, 3}, {3, 3}}));
    // The pair of columns 2 and 3 is tinted twice per row: U 128 -> 153 -> 173.
    const int32_t pair = 2 * 2 * 8 + 4;
    EXPECT_EQ(f.bytes[pair + 3], 150);
    EXPECT_EQ(f.bytes[pair + 1], (4 * ((4 * 128 + 255) / 5) + 255) / 5);
    EXPECT_EQ(f.bytes[pair - 4 + 1], 128);

    // On a coarser picture the scale is 0: nothing is drawn.
    YuyvFrame coarse = blank(8, 6);
    PyramidLevel c = coarse.picture();
    c.level = 3;
    VIS2_Debug_DrawCorners(&g.gang, &c);
    EXPECT_TRUE(luma_equal(coarse, 150).empty());
}

TEST(DebugTracker, IdleCrossLockedBoxAndSearchWindow)
{
    DrawnGang g;
    g.trackers[0].level = 1;
    // The position is scaled before the fraction is dropped: 10.4 and 10.6 become 20.8 and 21.2,
    // then 20 and 21.
    g.trackers[0].subpixel[0] = Vect2f{10.4f, 10.6f}; // drawn at (20, 21) on level 0
    g.trackers[1].level = 1;
    g.trackers[1].locked = 1;
    g.trackers[1].subpixel[0] = Vect2f{30, 20};
    g.predictors[1].searchRadius = 5;
    YuyvFrame f = blank(100, 60);
    PyramidLevel p = f.picture();
    VIS2_Debug_DrawTracker(&g.gang, &p);
    const Pixels white = luma_equal(f, 255);
    for (int32_t d = -6; d <= 6; d++) {
        EXPECT_TRUE(white.count({20 + d, 21 + d})) << d;
        EXPECT_TRUE(white.count({20 - d, 21 + d})) << d;
    }
    // Locked at (60, 40): the box rows 34 and 46 from column 54 to 65 and its columns, and the
    // search window of half-size 2 x 5 = 10.
    EXPECT_TRUE(white.count({54, 34}));
    EXPECT_TRUE(white.count({65, 46}));
    // The right side stands at column 66 but the bottom line stops at 65, which leaves this corner
    // open.
    EXPECT_FALSE(white.count({66, 46}));
    EXPECT_TRUE(white.count({66, 44}));
    EXPECT_EQ(f.bytes[2 * (34 * 100 + 54) + 1], 255); // the pair's chroma
    EXPECT_TRUE(white.count({50, 30}));
    EXPECT_TRUE(white.count({70, 50}));
    EXPECT_TRUE(white.count({70, 30}));
    // A locked tracker gets no cross, so its centre stays unpainted.
    EXPECT_FALSE(white.count({60, 40}));

    // On a coarser picture the trackers are drawn around the origin.
    YuyvFrame coarse = blank(20, 20);
    PyramidLevel c = coarse.picture();
    c.level = 2;
    // Level-1 trackers on a level-2 picture get scale 0, so both positions become (0, 0) and only
    // what falls inside the picture shows. The corner drawing skips this case instead.
    VIS2_Debug_DrawTracker(&g.gang, &c);
    const Pixels origin = luma_equal(coarse, 255);
    EXPECT_TRUE(origin.count({0, 0}));
    EXPECT_TRUE(origin.count({6, 6}));
}

TEST(DebugFlow, SegmentFromTheCentre)
{
    OpticalTrackerGang g{};
    YuyvFrame f = blank(40, 30);
    PyramidLevel p = f.picture();
    VIS2_Debug_DisplayOpticalFlow(&g, &p);
    EXPECT_TRUE(luma_equal(f, 0).empty());
    // The segment magnifies the motion: it goes 5 columns right and 2 rows up, with one pixel per
    // column, 6 in all. The zero motion before it gave equal end points and so no pixel.
    g.levelMotion[0] = Vect2f{0.5f, -0.25f};
    VIS2_Debug_DisplayOpticalFlow(&g, &p);
    const Pixels black = luma_equal(f, 0);
    EXPECT_EQ(black.size(), 6u); // (20, 15) to (25, 13)
    EXPECT_TRUE(black.count({20, 15}));
    EXPECT_TRUE(black.count({25, 13}));
}

} // namespace
