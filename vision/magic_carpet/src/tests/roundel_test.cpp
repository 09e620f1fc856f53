/*
 * Paints synthetic pictures and checks the roundel detector from colour runs to final record. A
 * detection first collects hypotheses in the globals HYPS and n_hyps, in half-resolution units,
 * then keeps those wide and symmetric enough as roundels in the engine, in thousandths of the
 * picture size. Tests read the globals right after detect(), which tells a candidate that was
 * never formed from one that was rejected later. The direction tests skip detection and pass a
 * hand-made hypothesis and a luma picture straight to the direction function.
 */
#include "magic_carpet/src/vision1_roundel.h"

#include <gtest/gtest.h>

#include <cmath>

#include "../../../vision1_src/tests/vision1_picture_support.h"

namespace
{

struct Colour {
    uint8_t luma, u, v;
};
constexpr Colour kBackground{200, 128, 128};
// Ring and centre differ in v alone, so the luma plane has no edge between them; the ring stands
// out from the background in luma and chroma.
constexpr Colour kRing{80, 120, 90};
constexpr Colour kCentre{80, 120, 180};

// A bright colourless picture painted in half-resolution units (one chroma sample, 2 x 2 luma).
struct RoundelPicture {
    OwnedVision1Picture owned;
    RoundelEngine engine{};

    RoundelPicture(int32_t w, int32_t h) : owned(w, h, 0, true)
    {
        // Box bounds are inclusive, hence the - 1. Nothing is clipped, so shapes must fit inside
        // the half-resolution picture.
        box(0, 0, w / 2 - 1, h / 2 - 1, kBackground);
        engine.picture = owned.p;
    }
    void paint(int32_t c, int32_t r, Colour colour)
    {
        owned.u[size_t(r * owned.p.vStride + c)] = colour.u;
        owned.v[size_t(r * owned.p.vStride + c)] = colour.v;
        for (int32_t dy = 0; dy < 2; ++dy)
            for (int32_t dx = 0; dx < 2; ++dx)
                owned.at(2 * c + dx, 2 * r + dy) = colour.luma;
    }
    void box(int32_t c0, int32_t r0, int32_t c1, int32_t r1, Colour colour)
    {
        for (int32_t r = r0; r <= r1; ++r)
            for (int32_t c = c0; c <= c1; ++c)
                paint(c, r, colour);
    }
    void disc(int32_t cx, int32_t cy, int32_t outer, int32_t inner)
    {
        for (int32_t r = cy - outer; r <= cy + outer; ++r)
            for (int32_t c = cx - outer; c <= cx + outer; ++c) {
                const int32_t d2 = (c - cx) * (c - cx) + (r - cy) * (r - cy);
                if (d2 <= inner * inner)
                    paint(c, r, kCentre);
                else if (d2 <= outer * outer)
                    paint(c, r, kRing);
            }
    }
    // A 6 x 6 ring square with a 2 x 2 centre at (c, r): background extent 7, symmetric.
    void small_roundel(int32_t c, int32_t r, int32_t rightRing = 2)
    {
        // The extent runs between the background columns on either side: from c - 3 to c + 4 is 7
        // with rightRing 2, and 6 with rightRing 1.
        box(c - 2, r - 2, c + 1 + rightRing, r + 3, kRing);
        box(c, r, c + 1, r + 1, kCentre);
    }
    // Background extent 20; the first centre row is one pixel wider to the right.
    void wide_roundel(int32_t c, int32_t r, int32_t leftRing, int32_t rightRing)
    {
        box(c - leftRing, r - 6, c + 5 + rightRing, r + 10, kRing);
        // The expected asymmetry counts from this wider row, where the centre ends at c + 5: rings
        // of 8 and 5 leave gaps of 9 and 6, a difference of 3.
        box(c, r, c + 5, r, kCentre);
        box(c, r + 1, c + 4, r + 4, kCentre);
    }
    void detect(int32_t withDirection = 1) { VIS1_CocardeEngine_detect(&engine, withDirection); }
};

TEST(RoundelDetect, DiscFoundAtItsCentreInThousandths)
{
    RoundelPicture pic(320, 240);
    pic.disc(60, 50, 20, 6);
    pic.detect();
    ASSERT_EQ(pic.engine.roundelCount, 1);
    // The disc is painted in half-resolution units, so (60, 50) is pixel (120, 100): 375 and,
    // rounded down, 416 thousandths.
    EXPECT_EQ(pic.engine.roundelCenter[0].x, 1000 * 120 / 320);
    EXPECT_EQ(pic.engine.roundelCenter[0].y, 1000 * 100 / 240);
    // An outer radius of 20 is 80 pixels across, or 250 thousandths of the width.
    EXPECT_NEAR(pic.engine.roundelSize[0].b, 1000 * 80 / 320, 20);
    // Flat colours have no strong edge inside the window.
    EXPECT_EQ(pic.engine.roundelDirection[0].degrees, 360.0f);
}

TEST(RoundelDetect, BackgroundExtentSixSkippedSevenKept)
{
    struct Case {
        int32_t rightRing;
        int32_t count;
    } cases[] = {{2, 1}, {1, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rightRing);
        RoundelPicture pic(160, 120);
        pic.small_roundel(30, 30, c.rightRing);
        pic.detect();
        // The narrow roundel still forms a hypothesis; the extent is judged afterwards, when
        // roundels are chosen.
        ASSERT_EQ(n_hyps, 1);
        EXPECT_EQ(HYPS[0].rightBackground - HYPS[0].leftBackground, 5 + c.rightRing);
        EXPECT_EQ(pic.engine.roundelCount, c.count);
    }
}

TEST(RoundelDetect, AsymmetryThreeKeptFiveSkipped)
{
    struct Case {
        int32_t leftRing, rightRing, asym, count;
    } cases[] = {{8, 5, 3, 1}, {9, 4, 5, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.asym);
        RoundelPicture pic(160, 120);
        pic.wide_roundel(40, 20, c.leftRing, c.rightRing);
        pic.detect();
        ASSERT_EQ(n_hyps, 1);
        const RoundelHypothesis &h = HYPS[0];
        // Both cases have rings adding up to 13, so the extent stays at 20 and only the symmetry
        // differs.
        EXPECT_EQ(h.rightBackground - h.leftBackground, 20);
        EXPECT_EQ((h.left - h.leftBackground) - (h.rightBackground - h.right), c.asym);
        EXPECT_EQ(pic.engine.roundelCount, c.count);
    }
}

TEST(RoundelDetect, RoundelCutByTheRightBorderUnseen)
{
    RoundelPicture pic(160, 120);
    // The half-resolution picture ends at column 79, so the ring meets the border with no
    // background after it, and not even a hypothesis is formed.
    pic.box(76, 28, 79, 33, kRing);
    pic.box(78, 30, 79, 31, kCentre);
    pic.detect();
    EXPECT_EQ(n_hyps, 0);
    EXPECT_EQ(pic.engine.roundelCount, 0);
}

TEST(RoundelDetect, DirectionWrittenOnlyWhenAskedWithOne)
{
    for (int32_t withDirection : {0, 1, 2}) {
        SCOPED_TRACE(withDirection);
        RoundelPicture pic(160, 120);
        pic.small_roundel(30, 30);
        // A marker value that shows whether detection wrote the field; 360 means that no direction
        // was found.
        pic.engine.roundelDirection[0].degrees = 12.5f;
        pic.detect(withDirection);
        ASSERT_EQ(pic.engine.roundelCount, 1);
        EXPECT_EQ(pic.engine.roundelDirection[0].degrees, withDirection == 1 ? 360.0f : 12.5f);
    }
}

TEST(RoundelDetect, HypothesesStopAt150AndRoundelsAt10)
{
    RoundelPicture pic(640, 480);
    // The grid has 23 rows of 31 roundels, 713 in all, with four background columns between
    // neighbours, so both limits are reached.
    for (int32_t r = 4; r + 6 < 240; r += 10)
        for (int32_t c = 4; c + 6 < 320; c += 10)
            pic.small_roundel(c, r);
    pic.detect();
    EXPECT_EQ(n_hyps, ROUNDEL_MAX_HYPOTHESES);
    EXPECT_EQ(pic.engine.roundelCount, ROUNDEL_MAX_ROUNDELS);
}

TEST(RoundelDetect, MissingPlaneLeavesTheRecordAlone)
{
    RoundelPicture pic(160, 120);
    pic.small_roundel(30, 30);
    pic.engine.picture.vPixels = nullptr;
    // The old count must survive, so detection has to give up before it resets the record.
    pic.engine.roundelCount = 7;
    pic.detect();
    EXPECT_EQ(pic.engine.roundelCount, 7);
}

TEST(RoundelInit, ReadyOnceThreePlanesWereSeen)
{
    RoundelPicture pic(160, 120);
    RoundelEngine empty{};
    EXPECT_EQ(VIS1_CocardeEngine_init(&empty), 0);
    EXPECT_EQ(VIS1_CocardeEngine_init(&pic.engine), 1);
    // The same empty engine now reads as ready, so readiness is remembered across engines. The
    // first expectation therefore needs that no earlier init in this process was given all three
    // planes.
    EXPECT_EQ(VIS1_CocardeEngine_init(&empty), 1);
}

// Direction over a luma window: background extent 10..30, rows around 40 (window 27..53).
struct DirectionWindow {
    OwnedVision1Picture owned{80, 80};
    RoundelEngine engine{};
    // Given in half-resolution units like the detector's own hypotheses, so row 20 is luma row 40.
    RoundelHypothesis h{15, 25, 30, 10, 20, 20};

    DirectionWindow() { engine.picture = owned.p; }
    float direction() { return cocarde_direction(&engine, &h); }
};

TEST(RoundelDirection, TenStrongPixelsGiveNoDirection)
{
    // A weak vertical step (15) made strong (30) on `rows` rows: two strong pixels per row.
    for (int32_t rows : {5, 6}) {
        SCOPED_TRACE(rows);
        DirectionWindow w;
        for (int32_t y = 0; y < 80; ++y)
            for (int32_t x = 40; x < 80; ++x)
                w.owned.at(x, y) = y >= 38 && y < 38 + rows ? 30 : 15;
        // Five rows give 10 strong pixels, which is still too few; six give 12, enough for a
        // direction.
        const float d = w.direction();
        if (rows == 5)
            EXPECT_EQ(d, 360.0f);
        else
            EXPECT_NEAR(d, -89.5f, 0.5f);
    }
}

TEST(RoundelDirection, DiagonalEdgesFallInBin64)
{
    DirectionWindow w;
    for (int32_t y = 0; y < 80; ++y)
        for (int32_t x = 0; x < 80; ++x)
            w.owned.at(x, y) = x - y > 0 ? 255 : 0;
    // The edge runs down to the right and reads negative, at about -45 degrees.
    EXPECT_NEAR(w.direction(), -44.66f, 0.01f);
}

// Bin centres limit the resolution: a horizontal edge reads 0.67 degrees, a vertical one -89.33.
TEST(RoundelDirection, HorizontalAndVerticalEdges)
{
    struct Case {
        bool horizontal;
        float degrees;
    } cases[] = {{true, 0.67f}, {false, -89.33f}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.horizontal);
        DirectionWindow w;
        for (int32_t y = 0; y < 80; ++y)
            for (int32_t x = 0; x < 80; ++x)
                w.owned.at(x, y) = (c.horizontal ? y : x) >= 40 ? 200 : 0;
        // Both steps lie at 40, the middle of the window. The vertical edge is reported at the
        // negative end of the range, not as +89.33.
        EXPECT_NEAR(w.direction(), c.degrees, 0.01f);
    }
}

} // namespace
