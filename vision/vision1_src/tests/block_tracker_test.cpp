/*
 * Runs the block tracker gang on synthetic 320 x 240 pictures and compares its nine trackers with
 * known shifts. The fixture sets up the engine and the gang before each test and releases the gang
 * after it. A motion test draws a texture, resets the gang to capture it, draws the same texture
 * shifted into the same buffer and then searches or updates. Smaller tests call the start clamp
 * and the replace step directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "vision1_src/Block/vision1_block_tracker.h"

namespace
{

// An engine over a 320 x 240 picture with a created block gang.
struct BlockGang : testing::Test {
    // The engine's pictures point into these two vectors, so tests may overwrite the bytes but
    // must not resize them.
    std::vector<uint8_t> pixels, draw;
    Vision1TrackerEngine engine{};
    Vision1Result result{};
    Vision1Gang gang{};

    void SetUp() override
    {
        pixels.assign(320 * 240, 100);
        draw.assign(320 * 240, 100);
        engine.picture =
            Vision1Picture{1, 320, 240, 0, pixels.data(), nullptr, nullptr, 0, 0, 320, 160, 160};
        engine.drawPicture = engine.picture;
        engine.drawPicture.pixels = draw.data();
        engine.result = &result;
        vision1_init_block_tracker_gang(&engine, &gang);
    }
    void TearDown() override { vision1_release_block_tracker_gang(&engine, &gang); }
    Vision1BlockTracker &tracker(int32_t i) { return vision1_block_trackers(&gang)[i]; }
    // Smooth texture (blurred noise, so that the 2-pixel spiral lands near the match), shifted
    // by (dx, dy).
    void texture(int32_t dx, int32_t dy)
    {
        // A fixed seed gives the same noise on each call, so two calls differ by their shift
        // alone.
        std::mt19937 random(5);
        std::vector<int32_t> noise(400 * 320);
        for (auto &b : noise)
            b = int32_t(random() % 256);
        std::vector<uint8_t> base(400 * 320, 0);
        for (int32_t y = 4; y < 316; y++)
            for (int32_t x = 4; x < 396; x++) {
                int32_t sum = 0;
                for (int32_t j = -4; j <= 4; j++)
                    for (int32_t i = -4; i <= 4; i++)
                        sum += noise[(y + j) * 400 + x + i];
                // The mean of 81 noise values stays close to 128, so its distance from 128 is
                // multiplied by 4 to restore contrast: a mean of 140 becomes 176, while 170 would
                // become 296 and is clamped to 255.
                base[y * 400 + x] = uint8_t(std::clamp((sum / 81 - 128) * 4 + 128, 0, 255));
            }
        // The 40-pixel margin less the 4-pixel unblurred border allows shifts of up to 36 either
        // way: at dx = 36, column 0 reads base column 4, the first blurred one.
        for (int32_t y = 0; y < 240; y++)
            for (int32_t x = 0; x < 320; x++)
                pixels[y * 320 + x] = base[(y - dy + 40) * 400 + (x - dx + 40)];
    }
};

TEST_F(BlockGang, GridPointsAndInactiveStart)
{
    EXPECT_EQ(tracker(0).reference.x, 53);
    EXPECT_EQ(tracker(0).reference.y, 40);
    EXPECT_EQ(tracker(8).reference.x, 53 * 5);
    EXPECT_EQ(tracker(8).reference.y, 200);
    EXPECT_EQ(tracker(4).bestSad, 57375);
    EXPECT_EQ(tracker(4).active, 0);
}

TEST_F(BlockGang, UniformPictureLeavesEveryTrackerInactive)
{
    vision1_reset_block_tracker_gang(&engine, &gang);
    vision1_update_block_tracker_gang(&engine, &gang);
    for (int32_t i = 0; i < 9; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(tracker(i).active, 0);
        EXPECT_EQ(result.trackerStatus[i], 1);
    }
}

TEST_F(BlockGang, MotionFoundUpTo23PixelsNot24)
{
    for (int32_t shift : {0, 5, 23, 24}) {
        SCOPED_TRACE(shift);
        texture(0, 0);
        vision1_reset_block_tracker_gang(&engine, &gang);
        texture(shift, -shift);
        Vision1BlockTracker &t = tracker(4);
        const int32_t found = vision1_get_best_match(&t, &engine.picture);
        if (shift <= 23) {
            ASSERT_EQ(found, 1);
            EXPECT_EQ(t.displacement.x, shift);
            EXPECT_EQ(t.displacement.y, -shift);
        } else {
            // Beyond the range a false match elsewhere is tolerated, as long as it does not report
            // the true 24.
            EXPECT_TRUE(found == 0 || t.displacement.x != shift);
        }
    }
}

TEST_F(BlockGang, UpdateShiftsTheHistoryAndReportsValidity)
{
    texture(0, 0);
    vision1_reset_block_tracker_gang(&engine, &gang);
    texture(3, 2);
    vision1_update_block_tracker_gang(&engine, &gang);
    const Vision1BlockTracker &t = tracker(4);
    EXPECT_EQ(t.head.slotValid[0], 1);
    EXPECT_EQ(t.head.position[0].x, t.reference.x + 3);
    // The older slot holds the position before the update, which is still the reference point
    // after a reset.
    EXPECT_EQ(t.head.position[1].x, t.reference.x);
    EXPECT_EQ(t.head.positionF[0].y, float(t.reference.y + 2));
    EXPECT_EQ(result.trackerStatus[4], 2);
    EXPECT_EQ(result.trackerPosition[4].x, t.reference.x + 3);
}

TEST_F(BlockGang, SearchStartsStayInsideTheMargin)
{
    // Each axis is limited to 30 .. size - 31: x = 300 becomes 320 - 31 = 289 and y = 230 becomes
    // 240 - 31 = 209.
    const struct {
        Vect2i in, out;
    } cases[] = {{{5, 5}, {30, 30}}, {{300, 230}, {289, 209}}, {{100, 100}, {100, 100}}};
    for (const auto &c : cases) {
        const Vect2i got = vision1_block_clamp_start(c.in, 320, 240);
        EXPECT_EQ(got.x, c.out.x);
        EXPECT_EQ(got.y, c.out.y);
    }
}

TEST_F(BlockGang, PredictionIsClampedToTwentyPixels)
{
    texture(0, 0);
    Vision1BlockTracker &t = tracker(4);
    t.head.slotValid[0] = 1;
    // The last displacement becomes the next prediction, with each axis limited on its own to 20
    // pixels and its sign kept.
    t.displacement = {25, -30};
    result.valid = 0;
    vision1_replace_block_tracker(vision1_block_state(&gang), &t);
    EXPECT_EQ(t.prediction.x, 20);
    EXPECT_EQ(t.prediction.y, -20);
    EXPECT_EQ(t.active, 1);
}

TEST_F(BlockGang, PerfectMatchAtTheStartStillRefines)
{
    texture(0, 0);
    vision1_reset_block_tracker_gang(&engine, &gang);
    Vision1BlockTracker &t = tracker(0);
    ASSERT_EQ(vision1_get_best_match(&t, &engine.picture), 1);
    EXPECT_EQ(t.bestSad, 0);
    EXPECT_EQ(t.displacement.x, 0);
    EXPECT_EQ(t.displacement.y, 0);
}

} // namespace
