/*
 * Runs whole detection cycles on rendered pictures and checks what carries over from one picture
 * to the next: the size searched for, the detected state, the time of the last result and the
 * reported patterns. CycleBench renders tiles for a camera pose with show and processes the
 * picture with run at a chosen time stamp. Several tests set sizeIndex first, so that the first
 * picture is already searched at the size of the rendered tiles instead of stepping through the
 * table from 85.
 */
#include "magic_carpet/src/vision_detection_magic_carpet.h"

#include <gtest/gtest.h>

#include "carpet_support.h"

namespace
{

const Tile kTile{{0, 1, 2, 3}, 0, 0};

// 45-pixel tiles at pixels (80, 70), (230, 70) and (155, 165) of a level camera at height 755.6.
const std::vector<Tile> kThree = {
    {{0, 1, 2, 3}, -302, 189}, {{0, 2, 1, 3}, 264, 189}, {{0, 0, 1, 1}, -19, -170}};
const Pose kThreePose{0.0f, 0.0f, 755.6f, 0.0f};

struct CycleBench : CarpetBench {
    explicit CycleBench(const std::vector<Tile> &map, int32_t w = 320, int32_t h = 240)
        : CarpetBench(w, h, map_file(map))
    {
    }
    CycleBench(const std::string &map) : CarpetBench(320, 240, map) {}
    void show(const std::vector<Tile> &tiles, const Pose &pose)
    {
        render(&picture, tiles, pose, engine.focal, engine.cx, engine.cy);
    }
    void run(uint32_t stampMs)
    {
        // The cycle prints a trace, which is captured and discarded to keep the test log readable.
        testing::internal::CaptureStdout();
        compute(stampMs);
        testing::internal::GetCapturedStdout();
    }
};

TEST(CarpetCycle, SizeTableWhileNothingIsSeen)
{
    CycleBench bench({kTile});
    bench.run(100);
    const MagicCarpetInternal &in = bench.internal();
    EXPECT_EQ(bench.engine.result, 0);
    EXPECT_EQ(in.patternSize, 85);
    // The index already points to the next size, so 1 goes with the size 85 just used.
    EXPECT_EQ(in.sizeIndex, 1);
    // h = 119 from 85 x 1.4 in single precision: one row (y = 120), tried twice, ends at x 180.
    EXPECT_EQ(in.halfWindow, 119);
    EXPECT_EQ(in.scanY, 120);
    EXPECT_EQ(in.scanX, 180);
    // The table steps down by 10 and wraps from 15 back to 85, so after these eight runs the index
    // is 1 again.
    const int32_t sizes[] = {75, 65, 55, 45, 35, 25, 15, 85};
    for (int32_t size : sizes) {
        bench.run(200);
        EXPECT_EQ(in.patternSize, size);
    }
    EXPECT_EQ(in.sizeIndex, 1);
}

TEST(CarpetCycle, KeptSizeUntilFiveSecondsWithoutResult)
{
    CycleBench bench({kThree[0]});
    bench.show({kThree[0]}, kThreePose);
    // Entry 4 of the table is 45, the size of the rendered tile in pixels.
    bench.internal().sizeIndex = 4;
    bench.run(1000);
    ASSERT_EQ(bench.engine.result, 1);
    EXPECT_EQ(bench.engine.lastDetectionTime, 1000u);
    const MagicCarpetInternal &in = bench.internal();
    EXPECT_EQ(in.detected, 1);
    EXPECT_EQ(in.sizeIndex, 0);
    const int32_t size = in.patternSize;
    // (45 + s) / 2 with s the longer side seen.
    EXPECT_NEAR(size, 46, 2);

    // A plain grey picture shows no pattern. At 6000 exactly 5000 ms have passed since the result
    // and the size is kept; at 6001 the limit is exceeded and the same call starts the table again
    // at 85.
    bench.picture.fill(128, 128);
    bench.run(6000);
    EXPECT_EQ(bench.engine.result, 0);
    EXPECT_EQ(in.patternSize, size);
    EXPECT_EQ(in.detected, 1);
    bench.run(6001);
    EXPECT_EQ(in.detected, 0);
    EXPECT_EQ(in.patternSize, 85);
    EXPECT_EQ(in.sizeIndex, 1);
}

TEST(CarpetCycle, WindowGrownPastThePictureClearsDetection)
{
    CycleBench bench({kTile});
    bench.show({kTile}, {20.0f, 0.0f, 400.0f, 0.0f});
    bench.run(1000);
    ASSERT_EQ(bench.engine.result, 1);
    // Any size above 85 gives a half window of at least 120, so the window needs 241 rows and the
    // picture has 240.
    ASSERT_GT(bench.internal().patternSize * 1.4, 119.0);
    // Only 100 ms after the result, so the detected state is cleared by the window and not by the
    // five-second limit.
    bench.run(1100);
    EXPECT_EQ(bench.engine.result, 0);
    EXPECT_EQ(bench.internal().detected, 0);
}

TEST(CarpetCycle, SecondSightingCountedOnce)
{
    const std::vector<Tile> twins = {{{0, 1, 2, 3}, -302, 189}, {{0, 1, 2, 3}, 264, 189}};
    CycleBench bench({twins[0]});
    bench.show(twins, kThreePose);
    bench.internal().sizeIndex = 4;
    // A marker value: it must survive, since the second sighting of the same map row may not fill
    // a slot.
    bench.engine.detectedId[1] = 77;
    bench.run(1000);
    EXPECT_EQ(bench.internal().count, 1);
    EXPECT_EQ(bench.engine.result, 1);
    EXPECT_EQ(bench.engine.detectedId[1], 77);
}

TEST(CarpetCycle, RejectedPatternKeepsItsPixelValues)
{
    std::vector<Tile> map = kThree;
    // A position of -1, -1 puts the row off the carpet. The picture is still rendered from kThree,
    // so the tile is seen and then rejected.
    map[1].x = map[1].y = -1;
    CycleBench bench(map);
    bench.show(kThree, kThreePose);
    bench.internal().sizeIndex = 4;
    bench.run(1000);
    // Two of the three tiles count, yet the rejected one keeps slot 1, and its centre stays in
    // pixels while the kept ones are scaled.
    ASSERT_EQ(bench.engine.result, 2);
    EXPECT_EQ(bench.engine.detectedId[1], MC_NO_PATTERN_ID);
    EXPECT_NEAR(bench.engine.detectedCenter[1].x, 230, 2);
    EXPECT_NEAR(bench.engine.detectedCenter[1].y, 70, 2);
    EXPECT_NEAR(bench.engine.detectedSize[1].x, 45, 3);
    // Thousandths of a 320 x 240 frame.
    EXPECT_NEAR(bench.engine.detectedCenter[0].x, 80 * 100 / 32, 7);
    EXPECT_NEAR(bench.engine.detectedCenter[0].y, 70 * 100 / 24, 9);
    EXPECT_NEAR(bench.engine.detectedCenter[2].x, 155 * 100 / 32, 7);
    EXPECT_NEAR(bench.engine.detectedSize[2].y, 45 * 100 / 24, 13);
}

TEST(CarpetCycle, SingleTileOffTheCarpetOrWithoutPositionGivesNoResult)
{
    const std::string header = "nord 90\nc0\tc1\tc2\tc3\tnb\tp0x\tp0y\tp1x\tp1y\n";
    // The first row has one position at -1, -1, the second has no position at all.
    const std::string rows[] = {"0\t1\t2\t3\t1\t-1\t-1\t0\t0\t0\t0\t0\t0\n",
                                "0\t1\t2\t3\t0\t0\t0\t0\t0\t0\t0\t0\t0\n"};
    for (const std::string &row : rows) {
        SCOPED_TRACE(row);
        CycleBench bench(header + row);
        bench.show({kTile}, {20.0f, 0.0f, 400.0f, 0.0f});
        // Starts from a stale result so that the expected 0 has to be written by the cycle.
        bench.engine.result = 5;
        bench.run(1000);
        EXPECT_EQ(bench.engine.result, 0);
        EXPECT_EQ(bench.engine.detectedId[0], MC_NO_PATTERN_ID);
        EXPECT_EQ(bench.engine.lastDetectionTime, 0u);
        // Seen all the same: the size is kept for the next picture.
        EXPECT_EQ(bench.internal().detected, 1);
    }
}

TEST(CarpetCycle, NinePatternsAtMost)
{
    // Twelve designs, none a turn of another, as 50-pixel tiles 130 pixels apart at 640 x 480.
    const int32_t designs[12][4] = {{0, 1, 2, 3}, {0, 2, 1, 3}, {0, 0, 1, 1}, {0, 0, 2, 2},
                                    {0, 0, 3, 3}, {1, 1, 2, 2}, {1, 1, 3, 3}, {2, 2, 3, 3},
                                    {0, 1, 0, 2}, {0, 1, 0, 3}, {0, 2, 0, 3}, {1, 2, 1, 3}};
    std::vector<Tile> tiles;
    const float z = 680.0f; // 50 pixels a tile at focal 200
    for (int32_t k = 0; k < 12; ++k) {
        // Four tiles to a row: k % 4 picks the column and the integer division k / 4 the row.
        const float px = 100.0f + 130.0f * float(k % 4), py = 100.0f + 130.0f * float(k / 4);
        // Inverts the projection px = 320 + 200 * x / z, with y negated because picture rows grow
        // downward. For k = 0, px = 100 gives x = -748 and py = 100 gives y = 476.
        Tile t{{designs[k][0], designs[k][1], designs[k][2], designs[k][3]},
               int32_t(std::lround(z * (px - 320.0f) / 200.0f)),
               int32_t(std::lround(-z * (py - 240.0f) / 200.0f))};
        tiles.push_back(t);
    }
    CycleBench bench(tiles, 640, 480);
    bench.show(tiles, {0.0f, 0.0f, z, 0.0f});
    bench.internal().sizeIndex = 6; // 25 x 640 / 320 = 50
    bench.run(1000);
    // Twelve tiles are in view, but the pattern records stop at nine.
    EXPECT_EQ(bench.internal().count, 9);
    EXPECT_GE(bench.engine.result, 2);
}

} // namespace
