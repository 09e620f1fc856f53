/*
 * Checks the corner detector, the row index of its lists, the position queries on them and the
 * set-up of a gang of 20 trackers. Painted rings give corners at known places, and hand-built
 * lists feed the queries without a search. A list gives the corners of row r as the inclusive
 * range rowFirst[r] to rowLast[r], which is empty when first exceeds last. The queries leave their
 * positions in the global spos and take the count as input and output, so it is set before each
 * call.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "motion/corner_gang.h"
#include "motion/motion.h"
#include "corner_scene.h"
#include "synthetic_frame.h"

namespace
{

using vision_testing::PlanarPicture;
using vision_testing::YuyvFrame;

// Ring of the segment test around (x, y), in test order.
const Vect2i kRing[16] = {{2, 0},  {2, 1},  {2, 2},  {1, 2},   {0, 2},   {-1, 2},
                          {-2, 2}, {-2, 1}, {-2, 0}, {-2, -1}, {-2, -2}, {-1, -2},
                          {0, -2}, {1, -2}, {2, -2}, {2, -1}};

// Centre 100 at (x, y); `length` ring pixels from `start` on take `value`; the rest `rest`.
void paint_ring(PlanarPicture &p, int32_t x, int32_t y, int start, int length, uint8_t value)
{
    p.at(x, y) = 100;
    for (int k = 0; k < length; k++) {
        // Runs may pass the end of the ring: start 12 with length 9 paints 12 to 15, then 0 to 4.
        const Vect2i o = kRing[(start + k) % 16];
        p.at(x + o.x, y + o.y) = value;
    }
}

TEST(CornerTest, RingRunsAndClasses)
{
    // The unpainted ring pixels equal the centre, so each case isolates one limit. The contrast
    // has to exceed 20 either way: 121 and 79 pass against 100, 120 and 80 do not. Runs of 9, 10
    // and 13 pixels pass, while 8 is too short and 14 and 16 are too long.
    const struct {
        int start, length;
        uint8_t value;
        int32_t corner;
    } cases[] = {
        {0, 10, 121, 1}, {0, 10, 120, 0}, {0, 8, 121, 0},  {0, 9, 121, 1}, {0, 13, 121, 1},
        {0, 14, 121, 0}, {0, 16, 121, 0}, {12, 9, 121, 1}, {3, 10, 79, 1}, {3, 10, 80, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << " + " << c.length << " at " << int(c.value));
        PlanarPicture p(9, 9, 100);
        paint_ring(p, 4, 4, c.start, c.length, c.value);
        YuyvFrame f = vision_testing::interlaced_of(p);
        PyramidLevel pic = f.picture();
        EXPECT_EQ(VIS2_Corner_isCorner(&pic, Vect2i{4, 4}), c.corner);
    }
}

// One corner: ring pixels 121 around a centre of 100 on a background of 110, where nothing else
// passes the test.
PlanarPicture one_corner(int32_t w, int32_t h, int32_t x, int32_t y)
{
    // Of the greys 100, 110 and 121 only the centre and the painted pixels differ by more than 20.
    // Pixels on the background, or on the ring itself, therefore never see a long enough run of
    // contrast.
    PlanarPicture p(w, h, 110);
    paint_ring(p, x, y, 0, 10, 121);
    return p;
}

TEST(CornerSearch, OneCornerRowIndex)
{
    auto list = std::make_unique<CornerList>();
    YuyvFrame f = vision_testing::interlaced_of(one_corner(40, 30, 15, 10));
    PyramidLevel pic = f.picture();
    EXPECT_EQ(VIS2_Corner_Search(list.get(), &pic), 1);
    ASSERT_EQ(list->count, 1);
    EXPECT_EQ(list->corners[0].x, 15);
    EXPECT_EQ(list->corners[0].y, 10);
    for (int32_t r = 0; r < 30; r++) {
        SCOPED_TRACE(r);
        // Row 10 holds the range 0 to 0. Rows above it get 0 to -1 and rows below it 1 to 0, both
        // empty, and rowFirst still counts the corners in the rows above.
        const int32_t first = r < 10 ? 0 : r == 10 ? 0 : 1;
        const int32_t last = r < 10 ? -1 : 0;
        EXPECT_EQ(list->rowFirst[r], first);
        EXPECT_EQ(list->rowLast[r], last);
    }

    // The same by block lines over a 60-row picture.
    YuyvFrame tall = vision_testing::interlaced_of(one_corner(40, 60, 15, 41));
    PyramidLevel tallPic = tall.picture();
    // Fifteen block lines cover the 60 rows, four rows each. The list still holds the corner of
    // the first search, so a count of 1 also shows that the old content is dropped. Row 40 shares
    // a block line with the corner in row 41 but keeps an empty range: the index goes by row, not
    // by block line.
    for (int32_t b = 0; b < 15; b++)
        VIS2_Corner_Search_Blockline(list.get(), &tallPic, b);
    ASSERT_EQ(list->count, 1);
    EXPECT_EQ(list->corners[0].y, 41);
    EXPECT_EQ(list->rowLast[40], -1);
    EXPECT_EQ(list->rowFirst[41], 0);
    EXPECT_EQ(list->rowFirst[59], 1);
}

// A corner every 6 pixels of a picture 700 rows high: far more than a list holds.
TEST(CornerSearch, FullListStopsAndRowsStayInTheIndex)
{
    // The loops paint 116 rows of 49 rings, 5684 in all. Each ring is 5 pixels wide at a spacing
    // of 6, so neighbours do not overlap.
    PlanarPicture p(300, 700, 110);
    for (int32_t y = 3; y + 3 < 700; y += 6)
        for (int32_t x = 3; x + 3 < 300; x += 6)
            paint_ring(p, x, y, 0, 10, 121);
    YuyvFrame f = vision_testing::interlaced_of(p);
    PyramidLevel pic = f.picture();
    // rowLast ends the list: a heap block of its own lets the sanitizer see any overrun.
    auto list = std::make_unique<CornerList>();
    VIS2_Corner_Search(list.get(), &pic);
    EXPECT_EQ(list->count, VIS2_CORNER_LIST_SIZE);
    const Vect2i last = list->corners[VIS2_CORNER_LIST_SIZE - 1];
    EXPECT_EQ(list->rowLast[last.y], VIS2_CORNER_LIST_SIZE - 1);
    // A row below the last stored corner starts one past the end of the list, so its range is
    // empty even though the search had no room left.
    EXPECT_EQ(list->rowFirst[640], VIS2_CORNER_LIST_SIZE);
}

CornerList coarse_list_with(Vect2i corner, int32_t level)
{
    CornerList l{};
    l.level = level;
    l.corners[0] = corner;
    l.count = 1;
    // Builds by hand the index a search would leave. For a corner in row 5, rows 0 to 4 get 0 to
    // -1, row 5 gets 0 to 0 and later rows get 1 to 0.
    for (int32_t r = 0; r < VIS2_CORNER_LIST_ROWS; r++) {
        l.rowFirst[r] = r <= corner.y ? 0 : 1;
        l.rowLast[r] = r < corner.y ? -1 : 0;
    }
    return l;
}

TEST(PositionQuery, CoarserListGivesFourPositions)
{
    auto list = std::make_unique<CornerList>(coarse_list_with({3, 5}, 2));
    const TrackWindow w{0, 20, 0, 20};
    int32_t count = 0;
    VIS2_Get_Positions(list.get(), &w, 1, &count);
    ASSERT_EQ(count, 4);
    // One pixel at level 2 covers a 2 x 2 block at level 1, so (3, 5) doubles to (6, 10) and
    // brings its right, lower and diagonal neighbours with it.
    const Vect2i want[4] = {{6, 10}, {7, 10}, {6, 11}, {7, 11}};
    for (int k = 0; k < 4; k++) {
        EXPECT_EQ(spos[k].x, want[k].x);
        EXPECT_EQ(spos[k].y, want[k].y);
    }
    // Same level: the corner itself; two levels apart: nothing.
    count = 0;
    VIS2_Get_Positions(list.get(), &w, 2, &count);
    EXPECT_EQ(count, 1);
    count = 0;
    VIS2_Get_Positions(list.get(), &w, 0, &count);
    EXPECT_EQ(count, 0);
    // A window that misses the corner's columns.
    const TrackWindow left{0, 5, 0, 20};
    // At level 1 the corner covers columns 6 and 7, beyond this window's last column 5.
    count = 0;
    VIS2_Get_Positions(list.get(), &left, 1, &count);
    EXPECT_EQ(count, 0);
}

using Gang = vision_testing::EngineGang;

TEST(PositionQuery, OrderedByRingAndStable)
{
    Gang g;
    CornerList &list = g.gang.lists->levelLists[2];
    list.level = 2;
    list.count = 4;
    const Vect2i corners[4] = {{18, 20}, {20, 20}, {21, 20}, {44, 20}};
    for (int k = 0; k < 4; k++)
        list.corners[k] = corners[k];
    for (int32_t r = 0; r < VIS2_CORNER_LIST_ROWS; r++) {
        list.rowFirst[r] = r <= 20 ? 0 : 4;
        list.rowLast[r] = r < 20 ? -1 : 3;
    }
    // The seed is the same position as a corner of the list: ring 0 holds both.
    spos[0] = Vect2i{20, 20};
    // Starts at 1 so that the seed in spos[0] is ordered together with the corners of the list.
    int32_t count = 1;
    const TrackWindow w{0, 44, 0, 44};
    VIS2_Get_Ordered_Positions(&list, Vect2i{20, 20}, &w, 2, &count);
    ASSERT_EQ(count, 4); // (44, 20) is on ring 24: dropped
    // Every position lies in row 20, so its ring is its column distance from 20: the seed and its
    // twin at 0, then column 21 at 1 and column 18 at 2. The list has column 18 first, so the
    // result shows the sorting.
    const Vect2i want[4] = {{20, 20}, {20, 20}, {21, 20}, {18, 20}};
    for (int k = 0; k < 4; k++) {
        EXPECT_EQ(spos[k].x, want[k].x) << k;
        EXPECT_EQ(spos[k].y, want[k].y) << k;
    }
    EXPECT_EQ(NL[0], 2);
}

TEST(CornerGang, InitialTrackersCellsAndNeighbours)
{
    Gang g;
    EXPECT_EQ(g.gang.lists->trackerCount, 20);
    const CornerTracker &t0 = g.gang.trackers[0];
    TrackWindow w;
    VIS2_Tracker_Get_Initial_Life_Window(&t0, &w, 160, 120);
    EXPECT_EQ(w.xmin, 0);
    EXPECT_EQ(w.xmax, 32);
    EXPECT_EQ(w.ymin, 0);
    EXPECT_EQ(w.ymax, 30);
    // The first tracker starts at (16, 15), the centre of its 32 x 30 cell.
    EXPECT_EQ(t0.positions[0].x, 16);
    EXPECT_EQ(t0.positions[3].y, 15);
    EXPECT_EQ(t0.subpixel[2].x, 16.0f);
    // Never written by init, read by the frame selection: zero.
    EXPECT_EQ(t0.subpixel[4].x, 0.0f);
    EXPECT_EQ(t0.history[3], 0);
    EXPECT_EQ(t0.locked, 0);
    EXPECT_EQ(t0.seedPrediction, 1);
    EXPECT_EQ(g.gang.trackers[7].gang, &g.gang);

    // The trackers form a grid of 5 columns and 4 rows, numbered along the rows, and the cells
    // scale with the size passed in. At 80 x 60 a cell is 16 x 15, so tracker 19, in column 4 and
    // row 3, starts at (64, 45). Its far sides stop at the last pixel, 79 and 59, instead of 80
    // and 60.
    VIS2_Tracker_Get_Initial_Life_Window(&g.gang.trackers[19], &w, 80, 60);
    EXPECT_EQ(w.xmin, 64);
    EXPECT_EQ(w.xmax, 79);
    EXPECT_EQ(w.ymin, 45);
    EXPECT_EQ(w.ymax, 59);
    EXPECT_EQ(VIS2_Get_Initial_SearchWindow(&g.gang.trackers[0], &w, 160, 120), 0);
    EXPECT_EQ(w.xmax, 40);
    EXPECT_EQ(w.ymax, 39);

    // The nine slots run column by column from left to right, and in each column from the row
    // below to the row above. Tracker 12 is inside the grid, so only its own slot 4 is -1. Tracker
    // 0 is in the top left corner and has just 5 below, 6 diagonally and 1 to the right.
    const int32_t n0[9] = {-1, -1, -1, 5, -1, -1, 6, 1, -1};
    const int32_t n12[9] = {16, 11, 6, 17, -1, 7, 18, 13, 8};
    for (int k = 0; k < 9; k++) {
        EXPECT_EQ(g.gang.trackers[0].neighbours[k], n0[k]) << k;
        EXPECT_EQ(g.gang.trackers[12].neighbours[k], n12[k]) << k;
    }
    const PositionPredictor &p = g.gang.predictors[3];
    // These limits lie 4 pixels inside the 160 x 120 picture.
    EXPECT_EQ(p.bounds[1], 156);
    EXPECT_EQ(p.bounds[3], 116);
    EXPECT_EQ(p.recentErrors[0], 2);
    EXPECT_EQ(g.gang.pyramid[2].width, 40);
    EXPECT_EQ(g.gang.pyramid[0].y, g.engine.picture.y);
}

TEST(CornerGang, RingBuffersLiveFromTheFirstGangToTheLast)
{
    auto first = std::make_unique<Gang>();
    // Expects L[1] to keep this address until the last gang is gone, which needs a start with no
    // other gang alive.
    int32_t *ring1 = L[1];
    ASSERT_NE(ring1, nullptr);
    {
        Gang second;
        EXPECT_EQ(L[1], ring1); // shared, not replaced (and not leaked)
    }
    EXPECT_EQ(L[1], ring1); // still there for the first gang
    CornerList &list = first->gang.lists->levelLists[2];
    // An ordered query after the second gang's end shows that the first can still work. Its list
    // has no corners yet, so only the seed comes back, and the count stays 1.
    spos[0] = Vect2i{5, 5};
    int32_t count = 1;
    const TrackWindow w{0, 10, 0, 10};
    VIS2_Get_Ordered_Positions(&list, Vect2i{6, 5}, &w, 2, &count);
    EXPECT_EQ(count, 1);
    // No gang is left after this, so both pointers have to be null again.
    first.reset();
    EXPECT_EQ(L[1], nullptr);
    EXPECT_EQ(L[0], nullptr);
}

} // namespace
