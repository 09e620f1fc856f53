/*
 * Checks the corner tracker gang on a 5 x 4 grid of overlapping cells: its geometry, the hand-over
 * between cells, the prediction, the update and replace passes, and whole frames of moving
 * texture. A frame runs in a fixed order: reduce the pictures, search bands 0 to 8, update the
 * trackers, run the replace pass that prepares the next frame, switch the picture pointers. The
 * single-step tests set tracker fields by hand and call one stage, so that its result can be
 * worked out from the numbers in the test.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "common/rotation.h"
#include "corner_gang_support.h"
#include "vision1_src/Corner/corner_detection.h"
#include "vision1_src/Corner/corner_patch.h"
#include "vision1_src/Corner/corner_search.h"
#include "vision1_src/Corner/vision_corner_tracker.h"

namespace
{

// Runs in a fresh temporary directory: the update appends its trace to the working directory.
struct GangTest : testing::Test {
    std::string dir;
    void SetUp() override
    {
        // mkdtemp writes the final name into this array, so it must be writable and not a pointer
        // to a literal.
        char name[] = "/tmp/vision1-gang-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
        ASSERT_EQ(chdir(dir.c_str()), 0);
    }
    void TearDown() override
    {
        // rmdir removes only an empty directory, so the trace has to go first. Tests without an
        // update leave no trace, and the failed unlink is ignored.
        unlink((dir + "/trackers_pos").c_str());
        rmdir(dir.c_str());
    }
};

using CornerGangGeometry = GangTest;

TEST_F(CornerGangGeometry, CellsOf176x144OverlapAndStartInactiveAtTheirCentres)
{
    CornerGangFixture f(176, 144);
    Vision1CornerGangState *s = f.state();
    EXPECT_EQ(s->trackerCount, 20);
    EXPECT_EQ(s->frameLabel, 1);
    EXPECT_EQ(s->labelMap.width, 88);
    EXPECT_EQ(s->labelMap.height, 72);
    struct Case {
        int32_t index, xMin, xMax, yMin, yMax;
    } cases[] = {{0, 3, 44, 3, 46},
                 {4, 126, 172, 3, 46},
                 {6, 24, 78, 26, 82},
                 {15, 3, 44, 98, 140},
                 {19, 126, 172, 98, 140}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.index);
        const Vision1CornerTracker &t = f.tracker(c.index);
        EXPECT_EQ(t.cellXMin, c.xMin);
        EXPECT_EQ(t.cellXMax, c.xMax);
        EXPECT_EQ(t.cellYMin, c.yMin);
        EXPECT_EQ(t.cellYMax, c.yMax);
        EXPECT_EQ(t.head.position[0].x, (c.xMin + c.xMax) / 2);
        EXPECT_EQ(t.head.position[1].y, (c.yMin + c.yMax) / 2);
        EXPECT_EQ(t.radius, 27);
        EXPECT_EQ(t.initialRadius, 27);
        EXPECT_EQ(t.foundRing, 27);
        EXPECT_EQ(t.head.slotValid[0], 0);
        EXPECT_EQ(t.blockLine, (c.yMax + 27) / 16);
        EXPECT_EQ(t.gang, &f.gang);
    }
    EXPECT_EQ(f.tracker(6).scanRowCount, 15);
    // Scan rows are in half resolution and alternate outwards from the centre: the cell's middle
    // row 54 becomes 27, followed by 28 and 26.
    EXPECT_EQ(f.tracker(6).scanRows[0], 27);
    EXPECT_EQ(f.tracker(6).scanRows[1], 28);
    EXPECT_EQ(f.tracker(6).scanRows[2], 26);
    // Trackers hold a pointer to a sign in the gang state, so one write there reaches all trackers
    // that share it: 0 and 5 use the leading sign, 9 and 17 the trailing one and 6 the interior
    // one.
    EXPECT_EQ(f.tracker(0).scanSign, &s->leadingScanSign);
    EXPECT_EQ(f.tracker(17).scanSign, &s->trailingScanSign);
    EXPECT_EQ(f.tracker(5).scanSign, &s->leadingScanSign);
    EXPECT_EQ(f.tracker(9).scanSign, &s->trailingScanSign);
    EXPECT_EQ(f.tracker(6).scanSign, &s->interiorScanSign);
}

TEST_F(CornerGangGeometry, CornerCellHasThreeNeighbours)
{
    CornerGangFixture f(176, 144);
    // The nine entries go column by column from left to right, and from bottom to top in each
    // column; -1 stands for the tracker itself and for cells outside the grid. Tracker 12 has 16,
    // 11 and 6 on its left, 17 below, 7 above and 18, 13 and 8 on its right.
    const int32_t expected0[9] = {-1, -1, -1, 5, -1, -1, 6, 1, -1};
    const int32_t expected12[9] = {16, 11, 6, 17, -1, 7, 18, 13, 8};
    for (int k = 0; k < 9; k++) {
        EXPECT_EQ(f.tracker(0).neighbours[k], expected0[k]) << k;
        EXPECT_EQ(f.tracker(12).neighbours[k], expected12[k]) << k;
    }
    Vision1CornerTracker &t = f.tracker(0);
    t.head.slotValid[0] = 1;
    t.head.position[0] = {2, 20};
    // x = 2 lies left of the cell's first column 3, where there is no neighbour: the call still
    // reports 1 but hands the tracker to nobody. The bounds themselves count as inside, so (44,
    // 46) below reports 0.
    EXPECT_EQ(vision1_verif_corner_position(&f.gang, &t), 1);
    t.head.position[0] = {20, 2};
    EXPECT_EQ(vision1_verif_corner_position(&f.gang, &t), 1);
    EXPECT_EQ(f.tracker(1).head.slotValid[0], 0);
    EXPECT_EQ(f.tracker(5).handedOver, 0);
    t.head.position[0] = {44, 46};
    EXPECT_EQ(vision1_verif_corner_position(&f.gang, &t), 0);
}

TEST_F(CornerGangGeometry, HandOverGoesToAFreeCellOrFromAGoldenTracker)
{
    // A free cell accepts even an ordinary tracker; an active one gives way only to a golden
    // tracker, and only if it is not golden itself.
    struct Case {
        const char *name;
        bool targetActive, sourceGolden, targetGolden, handedOver;
    } cases[] = {{"free target", false, false, false, true},
                 {"ordinary into active ordinary", true, false, false, false},
                 {"golden into active ordinary", true, true, false, true},
                 {"golden into active golden", true, true, true, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CornerGangFixture f(176, 144);
        // Above the picture's top margin: outside the cell and outside the golden bounds,
        // towards the cell above.
        Vision1CornerTracker &src = f.tracker(6), &dst = f.tracker(1);
        src.head.slotValid[0] = 1;
        src.head.position[0] = {50, 3};
        src.head.positionF[0] = {50.5f, 3.0f};
        src.golden = c.sourceGolden;
        src.patch[3] = 77;
        src.radius = 13;
        dst.head.slotValid[0] = c.targetActive;
        dst.golden = c.targetGolden;
        EXPECT_EQ(vision1_verif_corner_position(&f.gang, &src), 1);
        EXPECT_EQ(dst.handedOver, c.handedOver ? 1 : 0);
        // Position, patch and radius move over and the golden flag leaves the source, while index
        // and cell bounds stay those of the target.
        if (c.handedOver) {
            EXPECT_EQ(dst.head.positionF[0].x, 50.5f);
            EXPECT_EQ(dst.patch[3], 77);
            EXPECT_EQ(dst.radius, 13);
            EXPECT_EQ(dst.head.slotValid[0], 1);
            EXPECT_EQ(dst.golden, c.sourceGolden ? 1 : 0);
            EXPECT_EQ(src.golden, 0);
            EXPECT_EQ(dst.index, 1);
            EXPECT_EQ(dst.cellXMin, 24);
        } else {
            EXPECT_EQ(dst.radius, 27);
        }
    }
}

TEST_F(CornerGangGeometry, RotationPredictionKeepsTwentyPixelsAndDropsTwentyOne)
{
    // 40 * 0.5 = 20 pixels is still accepted; 40 * 0.525 = 21 is too far, so the prediction stays
    // at 88 and the tracker is dropped.
    struct Case {
        float yaw;
        int32_t predX;
        uint8_t active;
    } cases[] = {{0.5f, 108, 1}, {0.525f, 88, 0}, {0.0f, 88, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.yaw);
        CornerGangFixture f(176, 144);
        Vision1CornerTracker &t = f.tracker(12);
        VIS2_SetMatrixFromIntegratedGyros(0.0f, 0.0f, c.yaw, &f.state()->rotation);
        t.head.slotValid[0] = 1;
        t.head.position[0] = {88, 112}; // 40 rows below the centre: yaw moves it by 40 * yaw
        vision1_init_prediction(f.state(), &t);
        EXPECT_EQ(t.predX, c.predX);
        EXPECT_EQ(t.predY, 112);
        EXPECT_EQ(t.head.slotValid[0], c.active);
        // The filter starts from the measured position, not from the predicted one.
        EXPECT_EQ(t.filtX, 88.0f);
    }
}

// The prediction projects with a focal length of one pixel: a pitch or roll increment moves
// a point by the increment itself (a hundredth of a pixel here) and scales its offset from
// the centre by 1 / (1 - roll * dx - pitch * dy).
TEST_F(CornerGangGeometry, UnitFocalPredictionOfPitchAndRoll)
{
    // With pitch 0.01 and 10 rows the scale is 1 / 0.9, which gives about 11.1 rows and so row 83.
    // With 50 rows or columns it is 1 / 0.5: the point would move by about 50, more than 20, so
    // the tracker is dropped and the prediction stays where it was.
    struct Case {
        const char *name;
        float pitch, roll;
        Vect2i at;
        Vect2i pred;
        uint8_t active;
    } cases[] = {{"pitch at the centre", 0.01f, 0.0f, {88, 72}, {88, 72}, 1},
                 {"roll at the centre", 0.0f, 0.01f, {88, 72}, {88, 72}, 1},
                 {"pitch 10 rows below", 0.01f, 0.0f, {88, 82}, {88, 83}, 1},
                 {"pitch 50 rows below", 0.01f, 0.0f, {88, 122}, {88, 122}, 0},
                 {"roll 50 columns right", 0.0f, 0.01f, {138, 72}, {138, 72}, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CornerGangFixture f(176, 144);
        Vision1CornerTracker &t = f.tracker(12);
        VIS2_SetMatrixFromIntegratedGyros(c.pitch, c.roll, 0.0f, &f.state()->rotation);
        t.head.slotValid[0] = 1;
        t.head.position[0] = c.at;
        vision1_init_prediction(f.state(), &t);
        EXPECT_EQ(t.predX, c.pred.x);
        EXPECT_EQ(t.predY, c.pred.y);
        EXPECT_EQ(t.head.slotValid[0], c.active);
    }
}

TEST_F(CornerGangGeometry, FilteredPredictionFallsBackToTheRotation)
{
    // In the first case 68 + 20 meets the measured 88 and one more step gives 108, which is 20
    // away and kept. In the second, 67 + 21 leads on to 109, one too far, and in the third the
    // last motion is only (1, 1). Both then use the rotation, which leaves 88 here, and the
    // tracker stays active.
    struct Case {
        const char *name;
        Vect2i last;
        float filtX, velX;
        int32_t predX;
    } cases[] = {{"filtered 20 px", {80, 72}, 68.0f, 20.0f, 108},
                 {"filtered 21 px", {80, 72}, 67.0f, 21.0f, 88},
                 {"moved by (1, 1)", {87, 71}, 68.0f, 20.0f, 88}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CornerGangFixture f(176, 144);
        Vision1CornerTracker &t = f.tracker(12);
        t.head.slotValid[0] = 1;
        t.head.position[0] = {88, 72};
        t.head.positionF[0] = {88.0f, 72.0f};
        t.head.position[1] = c.last;
        t.filtX = c.filtX;
        t.velX = c.velX;
        t.filtY = 72.0f;
        t.velY = 0.0f;
        vision1_update_prediction(f.state(), &t);
        EXPECT_EQ(t.predX, c.predX);
        EXPECT_EQ(t.predY, 72);
        EXPECT_EQ(t.head.slotValid[0], 1);
    }
}

struct CornerGangCycle : GangTest {
    // Must be declared before s: members are initialised in order of declaration, and s is read
    // from the gang that f creates.
    CornerGangFixture f{176, 144};
    Vision1CornerGangState *s = f.state();
    void SetUp() override
    {
        GangTest::SetUp();
        for (int i = 0; i < 20; i++)
            f.tracker(i).noCorner = 1; // no re-seeding in the next pass
    }
};

TEST_F(CornerGangCycle, ReplaceRejectsMissingArguments)
{
    EXPECT_EQ(vision1_replace_corner_tracker_gang(nullptr, &f.gang), 0);
    EXPECT_EQ(vision1_replace_corner_tracker_gang(&f.engine, nullptr), 0);
    EXPECT_EQ(f.tracker(0).noCorner, 1);
}

TEST_F(CornerGangCycle, SearchRadiusAdaptsToTheRingOfTheLastMatch)
{
    // A match close to the start shrinks the window and one far out widens it; in these cases the
    // radius changes by at most 7, from 24 to 17 and from 17 to 24.
    struct Case {
        int32_t foundRing, radius, expected;
    } cases[] = {{3, 24, 17}, {22, 17, 24}, {8, 20, 16}, {10, 12, 15}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.foundRing << " " << c.radius);
        Vision1CornerTracker &t = f.tracker(12);
        t.head.slotValid[0] = 1;
        t.head.position[0] = t.head.position[1] = {88, 72};
        t.foundRing = c.foundRing;
        t.radius = c.radius;
        f.result.cornerReplaceFlag = 5;
        ASSERT_EQ(vision1_replace_corner_tracker_gang(&f.engine, &f.gang), 1);
        EXPECT_EQ(t.radius, c.expected);
        EXPECT_EQ(t.head.slotValid[1], 1);
        // Both slots hold the same position, so the prediction stays on row 72. Radius 17 gives
        // (17 + 72) >> 4 = 5 and radius 24 gives 96 >> 4 = 6.
        EXPECT_EQ(t.blockLine, (c.expected + 72) >> 4);
        EXPECT_EQ(f.result.cornerReplaceFlag, 0);
    }
}

TEST_F(CornerGangCycle, ReplaceTakesHeadingRotationAndScanSignFromTheEngine)
{
    f.engine.yaw[0] = 0.3f;
    f.engine.yawIncrement[0] = 0.01f;
    f.result.translation[0] = 1.0f;
    vision1_replace_corner_tracker_gang(&f.engine, &f.gang);
    EXPECT_EQ(s->heading, 0.3f);
    EXPECT_EQ(s->rotation.m[1], 0.01f);
    EXPECT_EQ(s->interiorScanSign, -1);
    f.result.translation[0] = 0.0f;
    vision1_replace_corner_tracker_gang(&f.engine, &f.gang);
    EXPECT_EQ(s->interiorScanSign, 1);
}

TEST_F(CornerGangCycle, GoldenFlagsAreClearedOnThe1202ndPass)
{
    f.tracker(3).golden = 1;
    f.tracker(9).golden = 1;
    // The counter may reach 1201 with the flags intact. The next pass clears the flags, the
    // tracker count and the counter itself, which then stays at 0 because no golden tracker is
    // left.
    for (int pass = 1; pass <= 1201; pass++)
        vision1_replace_corner_tracker_gang(&f.engine, &f.gang);
    EXPECT_EQ(s->goldenFrames, 1201);
    EXPECT_EQ(s->goldenTrackerCount, 2);
    EXPECT_EQ(f.tracker(9).golden, 1);
    vision1_replace_corner_tracker_gang(&f.engine, &f.gang);
    EXPECT_EQ(f.tracker(3).golden, 0);
    EXPECT_EQ(f.tracker(9).golden, 0);
    EXPECT_EQ(s->goldenFrames, 0);
    EXPECT_EQ(s->goldenTrackerCount, 0);
    vision1_replace_corner_tracker_gang(&f.engine, &f.gang);
    EXPECT_EQ(s->goldenFrames, 0);
}

TEST_F(CornerGangCycle, FrameWithoutCornersDeactivatesAllAndTracesEveryTracker)
{
    f.tracker(4).head.slotValid[0] = 1;
    f.tracker(4).noCorner = 0;
    s->cornerCount = 0;
    vision1_update_corner_tracker_gang(&f.engine, &f.gang);
    vision1_update_corner_tracker_gang(&f.engine, &f.gang);
    EXPECT_EQ(f.tracker(4).head.slotValid[0], 0);
    EXPECT_EQ(f.tracker(4).noCorner, 1);
    std::ifstream trace("trackers_pos");
    std::string line;
    ASSERT_TRUE(std::getline(trace, line));
    std::ostringstream expected;
    // The trace runs from tracker 19 down to 0, and each update appends one line. Positions do not
    // change without corners, so values read after the second update also match the first line.
    for (int i = 19; i >= 0; i--) {
        char field[64];
        snprintf(field, sizeof field, "%d %f %f \t", 1, double(f.tracker(i).head.positionF[0].x),
                 double(f.tracker(i).head.positionF[0].y));
        expected << field;
    }
    EXPECT_EQ(line, expected.str());
    EXPECT_TRUE(std::getline(trace, line));
    EXPECT_FALSE(std::getline(trace, line));
}

TEST_F(CornerGangCycle, UpdateShiftsTheHistoryAndSearchesAtThePrediction)
{
    std::mt19937 random(2);
    for (int32_t i = 0; i < 176 * 144; i++)
        f.engine.currentFull.pixels[i] = uint8_t(random());
    Vision1CornerTracker &t = f.tracker(12);
    // Takes the patch from the very spot the search should find, so that the match there is exact.
    vision1_copy_patch(s->fullPicture, &t, 92, 70, 0);
    // The count must not be 0, or the update would switch the trackers off. The corner itself is
    // given through the label map at (46, 35), the half-resolution place of (92, 70).
    s->cornerCount = 1;
    s->frameLabel = 4;
    f.label(46, 35) = 4;
    t.head.slotValid[0] = 1;
    t.head.position[0] = {88, 72};
    t.predX = 91;
    t.predY = 71;
    t.radius = 10;
    t.handedOver = 1;
    vision1_update_corner_tracker_gang(&f.engine, &f.gang);
    EXPECT_EQ(t.label, 4);
    EXPECT_EQ(t.handedOver, 0);
    EXPECT_EQ(t.head.position[1].x, 88);
    EXPECT_EQ(t.head.slotValid[1], 1);
    EXPECT_EQ(t.head.slotValid[0], 1);
    EXPECT_EQ(t.head.position[0].x, 92);
    EXPECT_EQ(t.head.position[0].y, 70);
}

TEST_F(CornerGangCycle, ResetSendsEveryTrackerBackToItsCentre)
{
    Vision1CornerTracker &t = f.tracker(12);
    t.head.slotValid[0] = 1;
    t.golden = 1;
    t.radius = 5;
    t.head.position[0] = {10, 10};
    f.full(88, 72) = 99;
    EXPECT_EQ(vision1_reset_corner_tracker_gang(&f.engine, &f.gang), 1);
    EXPECT_EQ(t.head.slotValid[0], 0);
    EXPECT_EQ(t.golden, 0);
    EXPECT_EQ(t.radius, 27);
    EXPECT_EQ(t.head.position[0].x, (t.cellXMin + t.cellXMax) / 2);
    // The reset also takes a new patch at the centre; entry 24 is the pixel under the tracker's
    // position.
    EXPECT_EQ(t.patch[24], f.full(t.head.position[0].x, t.head.position[0].y));
}

// Whole frames of a textured floor sliding 2 pixels per frame to the right, in a camera-sized
// picture: trackers acquire corners and follow them.
TEST_F(GangTest, TrackersFollowASlidingTexture)
{
    constexpr int32_t kW = 160, kH = 120, kFrames = 8, kStep = 2;
    CornerGangFixture f(kW, kH);
    std::mt19937 random(12);
    // The texture is wider than the picture by the whole travel of 16 columns: at the largest
    // shift, 16, the last pixel reads column 159 + 16 = 175 of 176.
    const int32_t texW = kW + kStep * kFrames;
    std::vector<uint8_t> texture(size_t(texW) * kH);
    // Bright squares scattered over a dark floor, with a little noise.
    for (auto &b : texture)
        b = uint8_t(50 + random() % 8);
    for (int32_t k = 0; k < 120; k++) {
        const int32_t side = 6 + int32_t(random() % 7);
        const int32_t x0 = int32_t(random() % uint32_t(texW - side)),
                      y0 = int32_t(random() % uint32_t(kH - side));
        const uint8_t v = uint8_t(150 + random() % 100);
        for (int32_t y = y0; y < y0 + side; y++)
            for (int32_t x = x0; x < x0 + side; x++)
                texture[size_t(y * texW + x)] = v;
    }
    int32_t followed = 0, exact = 0, checked = 0;
    for (int32_t frame = 0; frame < kFrames; frame++) {
        const int32_t shift = kStep * (kFrames - frame); // content moves right
        for (int32_t y = 0; y < kH; y++)
            for (int32_t x = 0; x < kW; x++)
                f.fed[size_t(y * kW + x)] = texture[size_t(y * texW + x + shift)];
        vision1_reduce_pictures(&f.engine);
        for (int32_t b = 0; b <= 8; b++)
            vision1_blockline_corner_search(&f.engine, &f.gang, b);
        vision1_update_corner_tracker_gang(&f.engine, &f.gang);
        for (int32_t i = 0; i < 20; i++) {
            const Vision1TrackerHead &h = f.tracker(i).head;
            // Two valid slots mean that the tracker was found in consecutive frames, so its step
            // can be compared with the true one. The first two frames are left for acquiring
            // corners.
            if (frame >= 2 && h.slotValid[0] && h.slotValid[1]) {
                checked++;
                const int32_t dx = h.position[0].x - h.position[1].x - kStep;
                const int32_t dy = h.position[0].y - h.position[1].y;
                followed += abs(dx) <= 1 && abs(dy) <= 1;
                exact += dx == 0 && dy == 0;
            }
        }
        // Comes after the update because it predicts from the positions just found. The pointers
        // are switched last, when both passes have finished with the pictures of this frame.
        vision1_replace_corner_tracker_gang(&f.engine, &f.gang);
        vision1_switch_pointers(&f.engine);
    }
    // Six frames of 20 trackers allow at most 120 checks; more than 20 are required so that the
    // two ratios below do not pass on an almost empty sample.
    EXPECT_GT(checked, 20);
    EXPECT_GE(followed * 10, checked * 9); // within a pixel of the true motion
    EXPECT_GE(exact * 2, checked);
}

} // namespace
