/*
 * Exercises a single corner tracker: matching its 7 x 7 luma template by sum of absolute
 * differences, half-pixel refinement, template acceptance and the hand-over between grid cells.
 * The search tests build a Search from the picture that supplies the template, call run() on the
 * picture to be searched, and read the result from the tracker itself. Tests that need neighbours
 * take a whole EngineGang, whose 20 trackers form a grid of five columns, so the cell below is
 * five indices further on.
 */
#include <gtest/gtest.h>

#include <memory>

#include "motion/corner_tracker.h"
#include "corner_scene.h"
#include "synthetic_frame.h"

namespace
{

using vision_testing::PlanarPicture;
using vision_testing::YuyvFrame;

// An empty level-2 list: the search sees only its seed and the seed's neighbours.
std::unique_ptr<CornerList> empty_list()
{
    auto list = std::make_unique<CornerList>();
    list->level = 2;
    for (int32_t r = 0; r < VIS2_CORNER_LIST_ROWS; r++) {
        list->rowFirst[r] = 0;
        list->rowLast[r] = -1;
    }
    return list;
}

// Counts the slots of distanceMemo that hold a distance. A sum of absolute differences is never
// negative, so -1 is free to mark an unused slot. The memo is not part of Search, so read the
// count straight after the run it describes.
int32_t memo_entries()
{
    int32_t n = 0;
    for (const auto &column : distanceMemo)
        for (int32_t d : column)
            n += d != -1;
    return n;
}

// A lone tracker searching a level-1 picture from a prediction.
struct Search {
    vision_testing::EngineGang gang; // holds the position queries' ring buffers
    CornerTracker tracker{};
    PositionPredictor predictor{};
    std::unique_ptr<CornerList> list = empty_list();

    Search(const PyramidLevel &from, Vect2i at)
    {
        int32_t mid, range;
        VIS2_Vision_Copy(&from, tracker.templ, at, &mid, &range);
        tracker.seedPrediction = 1;
        VIS2_Predictor_Init(&predictor, at);
        tracker.positions[0] = at;
    }
    int32_t run(PyramidLevel picture, Vect2i prediction)
    {
        // positions[0] carries the prediction in and the match out. The picture comes by value, so
        // its level can be set to 1 without changing the caller's.
        tracker.positions[0] = prediction;
        picture.level = 1;
        return VIS2_CornerTracker_CornerSearch(&tracker, &predictor, list.get(), &picture);
    }
};

YuyvFrame textured(double dx)
{
    return vision_testing::render_shifted(vision_testing::Texture(), 80, 60, dx, 0.0);
}

TEST(CornerSearch, FindsTheTemplateWhereItWasTaken)
{
    YuyvFrame frame = textured(0.0);
    const PyramidLevel pic = frame.picture();
    Search s(pic, {30, 25});
    ASSERT_EQ(s.run(pic, {30, 25}), 1);
    EXPECT_EQ(s.tracker.bestSad, 0);
    EXPECT_EQ(s.tracker.positions[0].x, 30);
    // The integer match already has distance 0, which no half-pixel position can beat, so the
    // refined position stays whole.
    EXPECT_EQ(s.tracker.subpixel[0].x, 30.0f);
    EXPECT_EQ(s.tracker.subpixel[0].y, 25.0f);
    EXPECT_EQ(memo_entries(), 9); // the prediction and its eight neighbours
    EXPECT_EQ(s.tracker.matchCount, 1);
    EXPECT_EQ(s.tracker.level, 1);
}

TEST(CornerSearch, FollowsAShiftedCopy)
{
    YuyvFrame frame = textured(0.0), moved = textured(1.0);
    Search s(frame.picture(), {30, 25});
    ASSERT_EQ(s.run(moved.picture(), {30, 25}), 1);
    EXPECT_EQ(s.tracker.positions[0].x, 31);
    EXPECT_EQ(s.tracker.positions[0].y, 25);
    EXPECT_EQ(s.tracker.bestSad, 0);
}

// A template interpolated half a pixel left and down of (30, 25) is found there, refined.
TEST(CornerSearch, HalfPixelTemplateIsRefined)
{
    YuyvFrame frame = textured(0.0);
    const PyramidLevel pic = frame.picture();
    Search s(pic, {30, 25});
    for (int32_t r = 0; r < 7; r++)
        for (int32_t c = 0; c < 7; c++) {
            const int32_t x = 30 + c - 3, y = 25 + r - 3;
            // Each entry is the truncated mean of four pixels. At the centre, r = c = 3, these are
            // columns 29 and 30 of rows 25 and 26, whose middle is (29.5, 25.5). The distance is
            // exactly 0 only if the refinement drops the fraction in the same way.
            s.tracker.templ[7 * r + c] = (frame.luma(x - 1, y) + frame.luma(x, y) +
                                          frame.luma(x - 1, y + 1) + frame.luma(x, y + 1)) >>
                                         2;
        }
    ASSERT_EQ(s.run(pic, {30, 25}), 1);
    EXPECT_EQ(s.tracker.bestSad, 0);
    const Vect2f at = s.tracker.subpixel[0];
    EXPECT_EQ(at.x, 29.5f);
    EXPECT_EQ(at.y, 25.5f);
}

TEST(CornerSearch, TiesKeepTheEarlierCandidate)
{
    // On a uniform picture every candidate has distance 0, so only the order of evaluation
    // decides; accepting equal distances would let the match drift off the prediction.
    YuyvFrame flat = vision_testing::interlaced_of(PlanarPicture(40, 30, 90));
    Search s(flat.picture(), {20, 15});
    ASSERT_EQ(s.run(flat.picture(), {20, 15}), 1);
    EXPECT_EQ(s.tracker.positions[0].x, 20);
    EXPECT_EQ(s.tracker.positions[0].y, 15);
}

TEST(CornerSearch, LostWhenNothingMatches)
{
    YuyvFrame frame = textured(0.0);
    Search s(frame.picture(), {30, 25});
    YuyvFrame other = vision_testing::interlaced_of(PlanarPicture(80, 60, 255));
    EXPECT_EQ(s.run(other.picture(), {30, 25}), 0);
}

// A prediction far outside the picture is searched from the nearest candidate position.
TEST(CornerSearch, PredictionOutsideThePictureStaysInside)
{
    YuyvFrame frame = textured(0.0);
    const PyramidLevel pic = frame.picture();
    Search s(pic, {4, 55});
    // Candidates keep 4 pixels from each edge, so in an 80 x 60 picture x runs from 4 to 75 and y
    // from 4 to 55. The prediction is pulled to (4, 55), where the template was taken.
    ASSERT_EQ(s.run(pic, {-16, 75}), 1);
    EXPECT_EQ(s.tracker.positions[0].x, 4);
    EXPECT_EQ(s.tracker.positions[0].y, 55);
}

// A match on a neighbour of a border candidate, 3 pixels from the edge, keeps its integer
// position: the refinement would read outside the picture.
TEST(CornerSearch, MatchNextToTheBorderIsNotRefined)
{
    YuyvFrame frame = textured(0.0);
    const PyramidLevel pic = frame.picture();
    // A template centred at 3 covers columns 0 to 6 and just fits, while half a pixel to the left
    // would also need column -1. The nearest candidate is (4, 4), which has (3, 3) as a neighbour.
    Search s(pic, {3, 3});
    ASSERT_EQ(s.run(pic, {3, 3}), 1);
    EXPECT_EQ(s.tracker.positions[0].x, 3);
    EXPECT_EQ(s.tracker.positions[0].y, 3);
    EXPECT_EQ(s.tracker.subpixel[0].x, 3.0f);
    EXPECT_EQ(s.tracker.bestSad, 0);
}

TEST(Subpixel, HalfPixelTemplateAndFlatPicture)
{
    YuyvFrame frame = textured(0.0);
    const PyramidLevel pic = frame.picture();
    // The template interpolated at (-1/2, +1/2) of (30, 25).
    int32_t templ[49];
    for (int32_t r = 0; r < 7; r++)
        for (int32_t c = 0; c < 7; c++) {
            const int32_t x = 30 + c - 3, y = 25 + r - 3;
            templ[7 * r + c] = (frame.luma(x - 1, y) + frame.luma(x, y) + frame.luma(x - 1, y + 1) +
                                frame.luma(x, y + 1)) >>
                               2;
        }
    // The distance goes in as the integer match to beat and comes out as the best found, so it
    // must belong to the same template and position.
    int32_t distance = VIS2_sad(&pic, templ, {30, 25});
    Vect2f offset{};
    VIS2_Corner_Search_Subpixel(&pic, templ, {30, 25}, &distance, &offset);
    EXPECT_EQ(distance, 0);
    EXPECT_EQ(offset.x, -0.5f);
    EXPECT_EQ(offset.y, 0.5f);

    // Every half-pixel distance equal: the first offset wins over a worse integer distance.
    YuyvFrame flat = vision_testing::interlaced_of(PlanarPicture(20, 20, 70));
    const PyramidLevel f = flat.picture();
    std::fill(templ, templ + 49, 70);
    // The mean of pixels that are all 70 is 70 again, so each half-pixel distance is 0. The 5 is
    // not measured, just a value to be beaten.
    distance = 5;
    VIS2_Corner_Search_Subpixel(&f, templ, {10, 10}, &distance, &offset);
    EXPECT_EQ(distance, 0);
    EXPECT_EQ(offset.x, 0.5f);
    EXPECT_EQ(offset.y, 0.0f);
    // Equal to the integer distance: the integer match stays.
    distance = 0;
    // The offset still holds 0.5 from the previous call; reading 0 afterwards shows that it is
    // reset even when nothing improves.
    VIS2_Corner_Search_Subpixel(&f, templ, {10, 10}, &distance, &offset);
    EXPECT_EQ(offset.x, 0.0f);
}

// A 7 x 7 pattern centred at (5, 5) of an 11 x 11 picture of `bright`, dark where `dark` says.
template <typename Dark> YuyvFrame patch(uint8_t bright, uint8_t darkValue, Dark dark)
{
    PlanarPicture p(11, 11, bright);
    for (int32_t r = 0; r < 7; r++)
        for (int32_t c = 0; c < 7; c++)
            if (dark(r, c))
                p.at(c + 2, r + 2) = darkValue;
    return vision_testing::interlaced_of(p);
}

TEST(TemplateCapture, ContrastAndStructure)
{
    const auto corner = [](int32_t r, int32_t c) { return r < 3 && c < 3; };
    const auto edge = [](int32_t, int32_t c) { return c < 3; };
    // This pattern has its step between entries 0 and 1, block5 between entries 4 and 5. Only the
    // second is accepted, which pins down where the structure check looks.
    const auto firstRowAndColumn = [](int32_t r, int32_t c) { return r == 0 || c == 0; };
    const auto block5 = [](int32_t r, int32_t c) { return r < 5 && c < 5; };
    // Acceptance has two stages. The luma range must reach 60: 159 - 100 = 59 fails and leaves the
    // attempt counter alone, 160 - 100 = 60 passes. From there the counter goes up whether or not
    // the structure is accepted, and a plain edge, refused at first, is taken on the ninth
    // attempt.
    const struct {
        const char *name;
        YuyvFrame frame;
        int32_t attemptsBefore, accepted, attemptsAfter;
    } cases[] = {
        {"range 59", patch(159, 100, corner), 0, 0, 0},
        {"range 60", patch(160, 100, corner), 0, 1, 1},
        {"edge", patch(200, 0, edge), 0, 0, 1},
        {"corner", patch(200, 0, corner), 0, 1, 1},
        {"ninth edge", patch(200, 0, edge), 8, 1, 9},
        {"rows and columns 0 and 1", patch(200, 0, firstRowAndColumn), 0, 0, 1},
        {"rows and columns 4 and 5", patch(200, 0, block5), 0, 1, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        YuyvFrame frame = c.frame;
        const PyramidLevel pic = frame.picture();
        int32_t templ[49];
        int32_t attempts = c.attemptsBefore;
        EXPECT_EQ(VIS2_Copy_Patch(&pic, templ, {5, 5}, &attempts), c.accepted);
        EXPECT_EQ(attempts, c.attemptsAfter);
    }
}

TEST(Trackers, ExclusionAroundLockedNeighbours)
{
    vision_testing::EngineGang g;
    CornerTracker *t = g.gang.trackers;
    t[1].locked = 1;
    t[1].positions[0] = Vect2i{40, 20};
    // The locked neighbour blocks a square reaching 3 pixels along both axes: 3 in x and y
    // together is still inside, 4 in x alone is outside.
    EXPECT_EQ(VIS2_Tracker_isPositionExcluded(&t[0], {43, 20}), 1);
    EXPECT_EQ(VIS2_Tracker_isPositionExcluded(&t[0], {37, 23}), 1);
    EXPECT_EQ(VIS2_Tracker_isPositionExcluded(&t[0], {44, 20}), 0);
    // Not a neighbour of tracker 0, or not locked: no exclusion.
    EXPECT_EQ(VIS2_Tracker_isPositionExcluded(&t[2], {40, 20}), 1);
    EXPECT_EQ(VIS2_Tracker_isPositionExcluded(&t[3], {40, 20}), 0);
    t[1].locked = 0;
    EXPECT_EQ(VIS2_Tracker_isPositionExcluded(&t[0], {40, 20}), 0);
}

TEST(Trackers, HandOverToTheCellEntered)
{
    // Level-1 cells of 16 x 15; tracker 7 owns [32, 48] x [15, 30].
    const struct {
        // The upper bounds belong to the next cell: y = 30 goes to tracker 12, one row further on,
        // and x = 48 to tracker 8. A target of -1 means that tracker 7 keeps the corner.
        Vect2i at;
        int32_t to;
    } cases[] = {{{40, 30}, 12}, {{40, 14}, 2}, {{48, 20}, 8}, {{40, 20}, -1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.to);
        vision_testing::EngineGang g;
        CornerTracker *t = g.gang.trackers;
        PositionPredictor *p = g.gang.predictors;
        TrackWindow cell;
        VIS2_Tracker_Get_Initial_Life_Window(&t[7], &cell, 80, 60);
        t[7].locked = 1;
        t[7].history[0] = 1;
        t[7].positions[0] = c.at;
        t[7].templ[24] = 77;
        p[7].searchRadius = 11;
        // The whole arrays are passed as well, because a hand-over writes into the receiver's
        // tracker and predictor.
        const int32_t inside = VIS2_Tracker_Verify_Position(&t[7], &p[7], &cell, t, p);
        if (c.to < 0) {
            EXPECT_EQ(inside, 1);
            EXPECT_EQ(t[7].locked, 1);
            continue;
        }
        EXPECT_EQ(inside, 0);
        EXPECT_EQ(t[7].locked, 0);
        EXPECT_EQ(t[c.to].locked, 1);
        EXPECT_EQ(t[c.to].positions[0].x, c.at.x);
        EXPECT_EQ(t[c.to].history[0], 1);
        EXPECT_EQ(t[c.to].templ[24], 77);
        EXPECT_EQ(p[c.to].searchRadius, 11);
    }

    // A locked receiver, or none below the bottom row: the tracker is lost.
    vision_testing::EngineGang g;
    CornerTracker *t = g.gang.trackers;
    TrackWindow cell;
    VIS2_Tracker_Get_Initial_Life_Window(&t[7], &cell, 80, 60);
    t[7].locked = t[12].locked = 1;
    t[7].positions[0] = Vect2i{40, 31};
    t[12].positions[0] = Vect2i{1, 1};
    EXPECT_EQ(
        VIS2_Tracker_Verify_Position(&t[7], &g.gang.predictors[7], &cell, t, g.gang.predictors), 0);
    EXPECT_EQ(t[12].positions[0].x, 1);
    VIS2_Tracker_Get_Initial_Life_Window(&t[17], &cell, 80, 60);
    t[17].locked = 1;
    // Tracker 17 is in the last of the four rows, so the cell below would be index 22, past the 20
    // trackers.
    t[17].positions[0] = Vect2i{40, 59};
    EXPECT_EQ(
        VIS2_Tracker_Verify_Position(&t[17], &g.gang.predictors[17], &cell, t, g.gang.predictors),
        0);
    // A failed hand-over returns 0 but leaves the sender locked, unlike a successful one, which
    // unlocks it. The caller learns of the loss from the return value alone.
    for (int32_t i = 0; i < 20; i++)
        EXPECT_EQ(t[i].locked, i == 7 || i == 12 || i == 17) << i;
}

TEST(Trackers, InitLocksOnTheFirstAcceptableCorner)
{
    vision_testing::EngineGang g;
    // The order matters: the floor is reduced into the pyramid, level 2 is searched for corners,
    // and only then can the tracker pick from that list and take its template on level 1.
    YuyvFrame full = vision_testing::interlaced_of(vision_testing::squares_floor(160, 120, 0, 0));
    vision_testing::reduce_into_gang(g.gang, full.picture());
    CornerList &list = g.gang.lists->levelLists[2];
    ASSERT_EQ(VIS2_Corner_Search(&list, &g.gang.pyramid[2]), 1);
    ASSERT_GT(list.count, 0);
    CornerTracker &t = g.gang.trackers[6];
    TrackWindow cell;
    VIS2_Tracker_Get_Initial_Life_Window(&t, &cell, 80, 60);
    ASSERT_EQ(VIS2_Tracker_Init_Corner(&t, &cell, &list, &g.gang.pyramid[1]), 1);
    EXPECT_GE(t.positions[0].x, cell.xmin);
    EXPECT_LE(t.positions[0].y, cell.ymax);
    EXPECT_EQ(t.subpixel[0].x, float(t.positions[0].x));
    EXPECT_GE(t.patchAttempts, 1);
    // An empty cell has no candidate.
    const TrackWindow none{0, 0, 0, 0};
    EXPECT_EQ(VIS2_Tracker_Init_Corner(&g.gang.trackers[0], &none, &list, &g.gang.pyramid[1]), 0);
}

TEST(Trackers, UnlockKeepsPositionsAndTemplate)
{
    CornerTracker t{};
    t.locked = 1;
    t.history[0] = t.history[1] = t.history[2] = t.history[3] = 1;
    t.matchCount = 4;
    t.positions[0] = Vect2i{5, 6};
    t.templ[0] = 9;
    // Unlocking clears the history only in part: entry 2 becomes 0, entry 3 keeps its 1. Old data
    // stays readable, so `locked` tells whether it is current.
    VIS2_Unlock_Tracker(&t);
    EXPECT_EQ(t.locked, 0);
    EXPECT_EQ(t.history[2], 0);
    EXPECT_EQ(t.history[3], 1);
    EXPECT_EQ(t.matchCount, 0);
    EXPECT_EQ(t.positions[0].y, 6);
    EXPECT_EQ(t.templ[0], 9);
}

TEST(BitCounts, TotalAndPerByte)
{
    EXPECT_EQ(VIS2_Nb_bits_different(0xFFFFFFFFu, 0), 32u);
    EXPECT_EQ(VIS2_Nb_bits_different(0x12345678u, 0x12345678u), 0u);
    EXPECT_EQ(VIS2_Nb_bits_different(0x0Fu, 0x01u), 3u);
    // The bytes 00, FF, 01 and 03 have 0, 8, 1 and 2 bits set. A count is at most 8, so it fits
    // its own byte without carrying into the next.
    EXPECT_EQ(VIS2_Nb_bits_differents_8(0x00FF0103u, 0), 0x00080102u);
}

} // namespace
