/*
 * Exercises the ways a tracker finds its corner in a new frame: a ring walk over the label map, a
 * golden search over the corner list, and acquisition of a new corner inside the tracker's cell.
 * The fixtures paint the full picture, mark or list corners at half resolution, place the tracker
 * and then search. Results are read from the same tracker, whose patch, position and counters
 * persist between calls, so tests set them again before each search. The score thresholds are
 * global, and tests that change them put scale 1.0 back at the end.
 */
#include <gtest/gtest.h>

#include <random>

#include "corner_gang_support.h"
#include "vision1_src/Corner/corner_detection.h"
#include "vision1_src/Corner/corner_patch.h"
#include "vision1_src/Corner/corner_search.h"

namespace
{

// A 176 x 144 gang over a noise picture; tracker 6 (an interior cell) is searched.
struct SearchFixture : testing::Test {
    // Declared before s and t, which are initialised from it and refer to its storage.
    CornerGangFixture f{176, 144};
    Vision1CornerGangState *s = f.state();
    Vision1CornerTracker &t = f.tracker(6);

    SearchFixture()
    {
        // In noise a patch matches well at its own place and badly elsewhere, so a successful
        // search identifies one position.
        std::mt19937 random(21);
        for (int32_t i = 0; i < 176 * 144; i++)
            f.engine.currentFull.pixels[i] = uint8_t(random());
        // mark_corner writes this same 3 into the label map. The values must agree for a marked
        // cell to count as a corner of the current frame; writing 0 removes the mark.
        s->frameLabel = 3;
        t.label = 3;
    }
    // Coordinates are full-picture pixels, and one label cell covers 2 x 2 of them: (15, 10) marks
    // cell (7, 5), which also holds (14, 11).
    void mark_corner(int32_t x, int32_t y) { f.label(x / 2, y / 2) = 3; }
    // trackCount falls back to 0 unless given, which lets the search match a corner at the start
    // position itself.
    void start_at(int32_t x, int32_t y, int32_t radius, int32_t trackCount = 0)
    {
        t.head.position[0] = {x, y};
        t.head.positionF[0] = {float(x), float(y)};
        t.radius = radius;
        t.trackCount = trackCount;
    }
    int32_t search() { return vision1_search_corner(&t, &s->labelMap, s->fullPicture); }
    // The corner list and row index of one frame.
    void list_corners(std::initializer_list<Vect2i> corners)
    {
        // Corners are given in half-picture coordinates, so {20, 20} stands for pixel (40, 40).
        s->cornerCount = 0;
        for (const Vect2i &c : corners)
            s->corners[s->cornerCount++] = c;
        // A flat half picture yields no detections, so the list stays as given while its row index
        // is built.
        vision1_blockline_corner_search(&f.engine, &f.gang, 8); // the half picture is flat
    }
};

TEST_F(SearchFixture, ThresholdsScaleAsIntegerParts)
{
    vision1_update_thresholds(0.5f);
    EXPECT_EQ(vision1_corner_thresholds.acceptance, 275);
    EXPECT_EQ(vision1_corner_thresholds.maximum, 450);
    EXPECT_EQ(vision1_corner_thresholds.refinement, 600);
    vision1_update_thresholds(1.0f);
    EXPECT_EQ(vision1_corner_thresholds.maximum, 900);
}

TEST_F(SearchFixture, RadiusIsFittedToThePictureEdge)
{
    // (10, 10) with radius 24 searches rings 0..5 only (10 - 6 = 4).
    vision1_copy_patch(s->fullPicture, &t, 15, 10, 0);
    mark_corner(15, 10);
    start_at(10, 10, 24);
    EXPECT_EQ(search(), 1);
    EXPECT_EQ(t.head.position[0].x, 15);
    EXPECT_EQ(t.head.position[0].y, 10);
    EXPECT_EQ(t.foundRing, 6); // fewer than four candidates: the walk runs out
    // The exclusion box reaches 10 pixels from the found corner: 15 - 10 = 5.
    EXPECT_EQ(t.exclXMin, 5);
    EXPECT_EQ(t.head.slotValid[0], 1);
    // The old mark is cleared and the corner moved to x = 16, which lies on ring 6, just outside
    // the fitted radius.
    f.label(7, 5) = 0;
    vision1_copy_patch(s->fullPicture, &t, 16, 10, 0);
    mark_corner(16, 10);
    start_at(10, 10, 24);
    EXPECT_EQ(search(), 0);
    EXPECT_EQ(t.head.position[0].x, 10);
    start_at(3, 50, 24); // no radius fits
    EXPECT_EQ(search(), 0);
}

TEST_F(SearchFixture, RadiusAboveTheScoreTableIsCappedAt24)
{
    // Around (88, 72) a radius of 27 would fit in the picture, so the cap alone decides here: ring
    // 23 is still searched, ring 24 is not.
    vision1_copy_patch(s->fullPicture, &t, 88 + 23, 72, 0);
    mark_corner(88 + 23, 72);
    start_at(88, 72, 27);
    EXPECT_EQ(search(), 1);
    EXPECT_EQ(t.foundRing, 24);
    f.label((88 + 23) / 2, 36) = 0;
    vision1_copy_patch(s->fullPicture, &t, 88 + 24, 72, 0);
    mark_corner(88 + 24, 72);
    start_at(88, 72, 27);
    EXPECT_EQ(search(), 0);
}

TEST_F(SearchFixture, AnEstablishedTrackerIsNotMatchedAtItsStart)
{
    vision1_copy_patch(s->fullPicture, &t, 40, 40, 0);
    mark_corner(40, 40);
    // With a trackCount of 2 the start position is ruled out, although the patch matches there
    // exactly; with 1 it is still accepted.
    start_at(40, 40, 10, 2);
    EXPECT_EQ(search(), 0);
    start_at(40, 40, 10, 1);
    EXPECT_EQ(search(), 1);
    EXPECT_EQ(t.head.position[0].x, 40);
    EXPECT_EQ(t.trackCount, 2);
}

TEST_F(SearchFixture, AcceptanceAndMaximumThresholdsDecideAtTheirBoundaries)
{
    // The patch is the right-hand half-pixel sample at (41, 40), slightly disturbed: the best
    // integer score s0 > 0 and the refined score s1 < s0.
    const Vision1Picture *p = s->fullPicture;
    for (int r = 0; r < 7; r++)
        for (int c = 0; c < 7; c++) {
            const uint8_t *px = p->pixels + (37 + r) * 176 + 38 + c;
            t.patch[7 * r + c] = (px[0] + px[1]) >> 1;
        }
    // Without this offset the half-pixel match would score 0. It leaves a remainder of 12, so
    // acceptance can be tested at s1 itself.
    t.patch[24] += 12;
    mark_corner(41, 40);
    int32_t s0 = 1 << 30;
    // The marked cell covers pixels 40 and 41 on both axes; the window adds one pixel around it to
    // find the best whole-pixel score.
    for (int y = 39; y <= 42; y++)
        for (int x = 39; x <= 42; x++) {
            const int32_t v = vision1_corner_sad(p, &t, {x, y});
            s0 = v < s0 ? v : s0;
        }
    // Limits this high let the search succeed, so that s1 can be measured before the real
    // boundaries are set.
    vision1_corner_thresholds = {100000, 100000, 100000};
    start_at(60, 50, 24);
    ASSERT_EQ(search(), 1);
    const int32_t s1 = t.score;
    ASSERT_LT(s1, s0);
    const Vect2i foundAt = t.head.position[0];
    EXPECT_EQ(t.head.positionF[0].x, 41.5f);

    // Both comparisons are strict: a score equal to its limit fails. The second case fails on the
    // whole-pixel score s0, the third on the refined score s1.
    struct Case {
        Vision1CornerThresholds th;
        int32_t result;
    } cases[] = {
        {{s1 + 1, s0 + 1, 100000}, 1}, {{s1 + 1, s0, 100000}, 0}, {{s1, s0 + 1, 100000}, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.th.acceptance << " " << c.th.maximum);
        vision1_corner_thresholds = c.th;
        start_at(60, 50, 24);
        // The fraction differs from position[0], so a failed search must restore positionF itself
        // and not rebuild it from the integer position.
        t.head.positionF[0] = {60.25f, 50.25f};
        EXPECT_EQ(search(), c.result);
        EXPECT_EQ(t.head.position[0].x, c.result ? foundAt.x : 60);
        EXPECT_EQ(t.head.positionF[0].x, c.result ? 41.5f : 60.25f);
        EXPECT_EQ(t.head.positionF[0].y, c.result ? 40.0f : 50.25f);
    }
    vision1_update_thresholds(1.0f);
}

TEST_F(SearchFixture, WalkStopsAtTheFourthGoodCandidate)
{
    // A flat floor matches everywhere; labelled corners on rings 0, 6, 12, 18 (and 24, beyond
    // the fitted radius) are the candidates.
    for (int32_t i = 0; i < 176 * 144; i++)
        f.engine.currentFull.pixels[i] = 100;
    for (int32_t &v : t.patch)
        v = 100;
    // Five corners give the fourth good candidate on ring 18. Three never reach four, and with an
    // acceptance of 0 even a perfect score of 0 is not below the limit, so both walks run through
    // to 24.
    struct Case {
        int32_t corners;
        int32_t acceptance;
        int32_t foundRing;
    } cases[] = {{5, 550, 18}, {3, 550, 24}, {5, 0, 24}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.corners << " corners, acceptance " << c.acceptance);
        for (int32_t k = 0; k < 5; k++)
            f.label(30 + 3 * k, 30) = k < c.corners ? 3 : 0;
        vision1_corner_thresholds = {c.acceptance, 900, 1200};
        start_at(60, 60, 24);
        search();
        EXPECT_EQ(t.foundRing, c.foundRing);
    }
    vision1_update_thresholds(1.0f);
}

TEST_F(SearchFixture, PatchIsRetakenOnThe62ndSuccessOrTheFourthAfterAForcedOne)
{
    vision1_copy_patch(s->fullPicture, &t, 40, 40, 0);
    const int32_t original = t.patch[0];
    // The offset makes a retake visible: patch[0] returns to the picture's value only when the
    // patch is copied again.
    t.patch[0] = original + 5; // still a match, but not the picture
    mark_corner(40, 40);
    t.framesSincePatch = 0;
    for (int32_t k = 1; k <= 62; k++) {
        // Resetting trackCount on each pass matters, because an established tracker would not be
        // matched at its own start.
        start_at(40, 40, 10);
        ASSERT_EQ(search(), 1) << k;
        ASSERT_EQ(t.framesSincePatch, k == 62 ? 0 : k) << k;
        ASSERT_EQ(t.patch[0], k == 62 ? original : original + 5) << k;
    }
    // 58 is the count a forced capture leaves behind, so the fourth success reaches 62.
    t.framesSincePatch = 58;
    for (int32_t k = 1; k <= 4; k++) {
        start_at(40, 40, 10);
        ASSERT_EQ(search(), 1);
    }
    EXPECT_EQ(t.framesSincePatch, 0);
}

struct GoldenFixture : SearchFixture {
    GoldenFixture()
    {
        t.golden = 1;
        vision1_copy_patch_gold(s->fullPicture, &t, 40, 40);
        list_corners({{20, 20}});
        t.predX = 41;
        t.predY = 39;
        t.head.position[0] = {41, 39};
    }
    // Hides the ring-walk search of the base fixture; this one takes its candidates from the
    // gang's corner list, near predX and predY.
    int32_t search() { return vision1_search_gold_corner(&t, &f.gang, s->fullPicture); }
};

TEST_F(GoldenFixture, HeadingChangeRenewsThePatch)
{
    // The heading difference wraps around the full circle, so 2 pi - 0.05 against 0 counts as 0.05
    // and keeps the patch, while 0.09 renews it. With the heading unchanged, age decides: 15
    // earlier frames keep the patch, 16 renew it.
    struct Case {
        float reference;
        int32_t framesBefore;
        bool renewed;
    } cases[] = {
        {0.09f, 3, true}, {6.2831855f - 0.05f, 3, false}, {0.0f, 15, false}, {0.0f, 16, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.reference << " after " << c.framesBefore);
        s->heading = 0.0f;
        t.goldenHeading = c.reference;
        t.framesSincePatch = c.framesBefore;
        t.predX = 41;
        t.predY = 39;
        ASSERT_EQ(search(), 1);
        EXPECT_EQ(t.head.position[0].x, 40);
        EXPECT_EQ(t.head.position[0].y, 40);
        EXPECT_EQ(t.framesSincePatch, c.renewed ? 0 : c.framesBefore + 1);
        EXPECT_EQ(t.goldenHeading, c.renewed ? 0.0f : c.reference);
        EXPECT_EQ(t.golden, 1);
    }
}

TEST_F(GoldenFixture, LostTrackerIsNoLongerGolden)
{
    // The listed corner is pixel (100, 100), close to the prediction, but the patch from (40, 40)
    // does not match there. The old position is kept, not the predicted one.
    list_corners({{50, 50}});
    t.predX = t.predY = 99;
    t.head.position[0] = {100, 101};
    t.head.positionF[0] = {100.5f, 101.0f};
    EXPECT_EQ(search(), 0);
    EXPECT_EQ(t.golden, 0);
    EXPECT_EQ(t.head.position[0].x, 100);
    EXPECT_EQ(t.head.position[0].y, 101);
    EXPECT_EQ(t.head.positionF[0].x, 100.5f);
}

TEST_F(GoldenFixture, CandidatesNearThePictureEdgeStayInside)
{
    // (4, 4) is the closest possible centre: the patch starts at pixel 1 and its box sums at pixel
    // 0, so a half-pixel shift would read outside.
    vision1_copy_patch_gold(s->fullPicture, &t, 4, 4);
    list_corners({{2, 2}});
    t.predX = 3;
    t.predY = 3;
    ASSERT_EQ(search(), 1);
    EXPECT_EQ(t.head.position[0].x, 4);
    EXPECT_EQ(t.head.positionF[0].x, 4.0f); // no room for the refinement
    EXPECT_EQ(t.score, 0);
    vision1_copy_patch_gold(s->fullPicture, &t, 171, 139);
    // {85, 69} doubles to (170, 138), yet the match is at (171, 139), so pixels next to a listed
    // corner are tried too.
    list_corners({{85, 69}});
    t.predX = 172;
    t.predY = 140;
    ASSERT_EQ(search(), 1);
    EXPECT_EQ(t.head.position[0].x, 171);
}

struct AcquisitionFixture : SearchFixture {
    AcquisitionFixture()
    {
        // A checkerboard of 2 x 2 squares: every patch has structure.
        for (int32_t y = 0; y < 144; y++)
            for (int32_t x = 0; x < 176; x++)
                f.full(x, y) = (x / 2 + y / 2) % 2 ? 200 : 40;
    }
};

TEST_F(AcquisitionFixture, TakesTheFirstFreeCornerOfTheCellInScanOrder)
{
    // Cell 6 spans x 24..78, y 26..82; its scan starts on half row 27.
    ASSERT_EQ(t.cellXMin, 24);
    ASSERT_EQ(t.scanRows[0], 27);
    // In full pixels these lie at x = 10, 50 and 70. The first is outside the cell, so the forward
    // scan takes 50 and the reverse scan 70.
    list_corners({{5, 27}, {25, 27}, {35, 27}});
    EXPECT_EQ(vision1_init_corner_array(&t, &f.gang), 1);
    EXPECT_EQ(t.head.position[0].x, 50);
    EXPECT_EQ(t.head.position[0].y, 54);
    EXPECT_EQ(t.exclYMax, 64);
    EXPECT_EQ(vision1_init_corner_rev_array(&t, &f.gang), 1);
    EXPECT_EQ(t.head.position[0].x, 70);

    // A corner inside an active neighbour's exclusion box is skipped.
    Vision1CornerTracker &above = f.tracker(1);
    above.head.slotValid[0] = 1;
    // This box, x 40..60 and y 44..64, is the one a corner at (50, 54) would have; (70, 54) lies
    // outside it.
    above.exclXMin = 40;
    above.exclXMax = 60;
    above.exclYMin = 44;
    above.exclYMax = 64;
    EXPECT_EQ(vision1_is_position_excluded(&t, {50, 54}), 1);
    EXPECT_EQ(vision1_init_corner_array(&t, &f.gang), 1);
    EXPECT_EQ(t.head.position[0].x, 70);
    above.head.slotValid[0] = 0;
    EXPECT_EQ(vision1_is_position_excluded(&t, {50, 54}), 0);
    // A tracker that was handed over still blocks its box, even though its slot is no longer
    // valid.
    above.handedOver = 1;
    EXPECT_EQ(test_neighbours({50, 54}, &above), 1);
}

TEST_F(AcquisitionFixture, NothingOutsideTheCellColumnsOrRows)
{
    // x = 10 and x = 120 miss the columns 24..78; the lists below miss the rows 26..82 with y =
    // 100 and y = 10.
    list_corners({{5, 27}, {60, 27}});
    EXPECT_EQ(vision1_init_corner_array(&t, &f.gang), 0);
    list_corners({{25, 50}});
    EXPECT_EQ(vision1_init_corner_array(&t, &f.gang), 0);
    list_corners({{25, 5}});
    EXPECT_EQ(vision1_init_corner_rev_array(&t, &f.gang), 0);
}

TEST_F(AcquisitionFixture, SpiralAcquisitionTakesTheNearestLabelledCorner)
{
    mark_corner(60, 54);
    // This cell covers x = 44 and 45, and 45 is the pixel nearer to the start at 51, hence ring 6.
    mark_corner(44, 54);
    start_at(51, 54, 24);
    t.trackCount = 5;
    EXPECT_EQ(vision1_init_corner(&t, &s->labelMap, s->fullPicture), 1);
    EXPECT_EQ(t.head.position[0].x, 45); // ring 6, before (60, 54) on ring 9
    EXPECT_EQ(t.trackCount, 0);
    // A radius of 0 leaves nothing to acquire, and the position stays where it was.
    start_at(51, 54, 0);
    EXPECT_EQ(vision1_init_corner(&t, &s->labelMap, s->fullPicture), 0);
    EXPECT_EQ(t.head.position[0].x, 51);
}

} // namespace
