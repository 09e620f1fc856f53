/*
 * Draws each shape into a small zeroed picture and compares the pixels that changed with positions
 * worked out by hand. Most checks go through drawn(), which collects the nonzero luma samples as a
 * set, or through at() and raw() for single pixels; chroma planes are read directly with their
 * stride. Together they fix the extent of each shape, its clipping at the edges, and what happens
 * with zero sizes, absent chroma planes and labels that have no mark.
 */
#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "vision1_picture_support.h"
#include "vision1_src/vision1_drawing.h"

namespace
{

using Points = std::set<std::pair<int32_t, int32_t>>;

// Raw positions (border included) of the luma samples that differ from 0.
Points drawn(OwnedVision1Picture &pic)
{
    // Only a nonzero value can be seen here, so the tests draw with nonzero luma when they count
    // pixels.
    Points out;
    for (int32_t y = 0; y < pic.p.height + 2 * pic.p.border; y++)
        for (int32_t x = 0; x < pic.stride(); x++)
            if (pic.raw(x, y) != 0)
                out.insert({x, y});
    return out;
}

TEST(Vision1Drawing, SegmentsStepAlongTheLongerAxis)
{
    // The shorter axis follows by truncated division: from (0, 0) to (3, 1), y is x / 3 and
    // reaches 1 only at the last pixel. Swapping the ends gives the same pixels, so the line does
    // not depend on its direction. Equal ends draw nothing, not even one point.
    struct Case {
        Vect2i a, b;
        Points expected;
    } cases[] = {
        {{0, 0}, {3, 1}, {{0, 0}, {1, 0}, {2, 0}, {3, 1}}},
        {{3, 1}, {0, 0}, {{0, 0}, {1, 0}, {2, 0}, {3, 1}}},
        {{5, 5}, {5, 5}, {}},
        {{2, 4}, {1, 0}, {{1, 0}, {1, 1}, {1, 2}, {1, 3}, {2, 4}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.a.x << "," << c.a.y << " - " << c.b.x << "," << c.b.y);
        OwnedVision1Picture pic(16, 16);
        vision1_trace_segment(c.a, c.b, 200, &pic.p);
        EXPECT_EQ(drawn(pic), c.expected);
    }
}

TEST(Vision1Drawing, BorderIsNeverDrawn)
{
    OwnedVision1Picture pic(10, 10, 2);
    // Segment coordinates count the border. With a border of 2, row 1 lies outside the picture
    // proper and row 2 is its first row, where columns 0 to 13 are cut to 2 to 11.
    vision1_trace_segment({0, 1}, {13, 1}, 9, &pic.p);
    EXPECT_TRUE(drawn(pic).empty());
    vision1_trace_segment({0, 2}, {13, 2}, 9, &pic.p);
    EXPECT_EQ(drawn(pic).size(), 10u);
    EXPECT_EQ(pic.raw(2, 2), 9);
    EXPECT_EQ(pic.raw(11, 2), 9);
}

TEST(Vision1Drawing, CrossAndRectanglesTouchTheirCorners)
{
    OwnedVision1Picture pic(40, 40);
    // Size 2 gives arms that reach 6 pixels from the centre, hence 14 and 26 around 20.
    vision1_trace_cross({20, 20}, 2, 50, &pic.p);
    EXPECT_EQ(drawn(pic).size(), 25u); // two 13-pixel arms sharing the centre
    EXPECT_EQ(pic.at(14, 20), 50);
    EXPECT_EQ(pic.at(20, 26), 50);
    OwnedVision1Picture box(40, 40);
    // A box of 9 by 5 around (20, 20) spans columns 16 to 24 and rows 18 to 22; the corners belong
    // to the two long sides, which leaves 3 pixels for each short one.
    vision1_trace_rectangle({20, 20}, 9, 5, 70, &box.p);
    EXPECT_EQ(box.at(16, 18), 70);
    EXPECT_EQ(box.at(24, 22), 70);
    EXPECT_EQ(drawn(box).size(), 2u * 9 + 2u * 3);
    OwnedVision1Picture square(40, 40);
    vision1_trace_fenetre({20, 20}, 3, 70, &square.p);
    // 24 pixels is the outline of a 7 x 7 square, 3 pixels to either side of the centre.
    EXPECT_EQ(drawn(square).size(), 24u);
}

TEST(Vision1Drawing, CircleOfRadiusOnePlotsTheCentreOnly)
{
    OwnedVision1Picture pic(20, 20, 0, true);
    vision1_draw_circle(&pic.p, 10, 10, 1, 99, 1, 2);
    EXPECT_EQ(drawn(pic), (Points{{10, 10}}));
    // Luma (10, 10) belongs to chroma sample (5, 5), and the chroma stride of a 20-pixel row is
    // 10.
    EXPECT_EQ(pic.u[5 * 10 + 5], 1);
    EXPECT_EQ(pic.v[5 * 10 + 5], 2);
    vision1_draw_circle(&pic.p, 10, 10, 0, 99, 1, 2);
    // Placed away from the earlier circle, so that even one plotted pixel would raise the count to
    // 2.
    vision1_draw_filled_circle(&pic.p, 3, 3, 0, 99, 1, 2);
    EXPECT_EQ(drawn(pic).size(), 1u);
}

TEST(Vision1Drawing, PixelCircleAndDiscAreClippedToThePicture)
{
    OwnedVision1Picture pic(12, 10, 0, true);
    // Each of the three points is just one step outside: left of column 0, right of column 11, and
    // below row 9.
    vision1_draw_pixel(&pic.p, -1, 0, 9, 9, 9);
    vision1_draw_pixel(&pic.p, 12, 9, 9, 9, 9);
    vision1_draw_pixel(&pic.p, 0, 10, 9, 9, 9);
    EXPECT_TRUE(drawn(pic).empty());
    vision1_draw_circle(&pic.p, 0, 0, 6, 9, 9, 9);
    vision1_draw_filled_circle(&pic.p, 11, 9, 7, 9, 9, 9);
    EXPECT_EQ(pic.at(11, 9), 9);
    // Column 4 is exactly 7 from the centre at 11, so the disc includes its own radius.
    EXPECT_EQ(pic.at(4, 9), 9);
    OwnedVision1Picture none(12, 10); // no chroma planes
    vision1_draw_filled_circle(&none.p, 5, 5, 3, 9, 9, 9);
    EXPECT_EQ(none.at(5, 8), 9);
    EXPECT_EQ(none.at(5, 9), 0);
}

TEST(Vision1Drawing, ArrowAtAngleZeroPointsUp)
{
    OwnedVision1Picture pic(100, 100);
    // Rows grow downwards, so up means row 40. The base lies on the centre row and reaches 5
    // pixels to each side, half the length.
    vision1_draw_arrow(&pic.p, 50, 50, 10, 0.0);
    EXPECT_EQ(pic.at(50, 40), 255);
    EXPECT_EQ(pic.at(55, 50), 255);
    EXPECT_EQ(pic.at(45, 50), 255);
    EXPECT_EQ(pic.at(50, 50), 255);
    EXPECT_EQ(pic.at(50, 39), 0);
    EXPECT_EQ(pic.at(50, 51), 0);
}

TEST(Vision1Drawing, LabelMarksColourTheirRows)
{
    struct Case {
        int32_t label;
        uint8_t u, vTop, vBottom;
        bool drawn;
    } cases[] = {{1, 0, 0, 0, true},
                 {2, 0, 0, 255, true},
                 {4, 0, 255, 0, true},
                 {8, 255, 0, 0, true},
                 {3, 7, 7, 7, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        OwnedVision1Picture pic(16, 16, 0, true);
        // 7 differs from both 0 and 255, so a sample written as 0 can be told from one left alone.
        for (auto *plane : {&pic.u, &pic.v})
            for (auto &b : *plane)
                b = 7;
        vision1_patch_draw_labels(&pic.p, c.label, 3, 4);
        const int32_t s = pic.p.vStride;
        // The position (3, 4) is in chroma samples and the mark is 2 x 2 of them: columns 3 and 4,
        // rows 4 and 5. Column 5 is checked below as the first one outside.
        EXPECT_EQ(pic.u[4 * s + 3], c.u);
        EXPECT_EQ(pic.u[5 * s + 4], c.u);
        EXPECT_EQ(pic.v[4 * s + 4], c.vTop);
        EXPECT_EQ(pic.v[5 * s + 3], c.vBottom);
        EXPECT_EQ(pic.u[4 * s + 5], 7);
        EXPECT_TRUE(drawn(pic).empty());
    }
}

TEST(Vision1Drawing, LabelledRectangleMarksOneHalfInV)
{
    OwnedVision1Picture pic(40, 40, 0, true);
    vision1_patch_draw_labelled_rectangle(&pic.p, 2, {20, 20}, 16, 16);
    const int32_t s = pic.p.vStride; // chroma box 6..14 in both axes
    EXPECT_EQ(pic.at(12, 12), 128);
    EXPECT_EQ(pic.v[14 * s + 10], 255); // bottom side
    EXPECT_EQ(pic.v[12 * s + 6], 255);  // lower half of the left side
    EXPECT_EQ(pic.v[6 * s + 10], 0);    // top side
    // Wipes the marks of label 2, which label 5 must write again with the same values.
    for (auto &b : pic.v)
        b = 9;
    vision1_patch_draw_labelled_rectangle(&pic.p, 5, {20, 20}, 16, 16);
    EXPECT_EQ(pic.v[14 * s + 10], 255);
    EXPECT_EQ(pic.v[6 * s + 10], 0);
    vision1_patch_draw_labelled_rectangle(&pic.p, 8, {20, 20}, 16, 16);
    EXPECT_EQ(pic.u[14 * s + 10], 255);
    // Label 8 moves the 255 to the U plane and overwrites the 255 that label 5 left in V.
    EXPECT_EQ(pic.v[14 * s + 10], 0);
}

TEST(Vision1Drawing, ColouredSegmentClipsItsLumaBlock)
{
    OwnedVision1Picture pic(9, 7, 0, true); // odd sizes: the last block is half outside
    // The ends are in chroma samples, each covering 2 x 2 luma pixels. Samples 0 to 4 on row 3
    // would fill columns 0 to 9 of rows 6 and 7, but the picture ends at column 8 and row 6, so 9
    // pixels remain.
    vision1_trace_colored_segment({0, 3}, {4, 3}, 1, 2, 60, &pic.p);
    EXPECT_EQ(pic.at(8, 6), 60);
    EXPECT_EQ(drawn(pic).size(), 9u);
    EXPECT_EQ(pic.u[3 * pic.p.vStride + 4], 1);
}

TEST(Vision1Drawing, TargetStripesAndDiscsFollowThePhase)
{
    OwnedVision1Picture pic(64, 48);
    // The same picture is redrawn for each phase, so whatever the previous phase left must be
    // overwritten.
    for (int32_t phase : {0, 5, -3, 70}) {
        SCOPED_TRACE(phase);
        vision1_draw_target(&pic.p, phase);
        // Phases repeat after 64: 70 acts as 6, while -3 stays -3 and is wrapped below.
        const int32_t p = phase % 64;
        for (int32_t y = 0; y < 48; y++)
            for (int32_t x = 0; x < 64; x++) {
                if (x % 4 < 2) {
                    ASSERT_EQ(pic.at(x, y), 0);
                    continue;
                }
                // Nearest blob centre: columns p + 16c, rows -16 + 16k.
                int32_t dx = ((x - p) % 16 + 16) % 16, dy = ((y + 16) % 16 + 16) % 16;
                // Turns a residue of 9 to 15 into a negative distance, so 15 means one pixel
                // before the next centre.
                if (dx > 8)
                    dx -= 16;
                if (dy > 8)
                    dy -= 16;
                if (dx == 8 || dx == -8 || dy == 8 || dy == -8)
                    continue; // shared blob edges
                // Brightness falls with the squared distance, from 255 at the centre to 0 at 8
                // pixels. For dx = dy = 4 it is 255 - 8160 / 64 = 128; for 7 and 7 it would be
                // negative and is clamped to 0.
                int32_t v = 255 - (255 * (dx * dx + dy * dy)) / 64;
                ASSERT_EQ(pic.at(x, y), v < 0 ? 0 : v) << x << "," << y;
            }
    }
}

} // namespace
