/*
 * Checks how a 7 x 7 patch is captured around a point and how a picture is scored against it,
 * first at whole pixels and then at half-pixel shifts. The fixture points the picture at a byte
 * vector it owns, so a test paints pixels, captures at (20, 15) and reads the outcome from the
 * tracker. Capture fills tracker.patch and the score functions compare the picture with it.
 * Refinement starts from tracker.head.position[0] and tracker.score, so both must be set before it
 * runs.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <vector>

#include "vision1_src/Corner/corner_patch.h"

namespace
{

struct PatchFixture : testing::Test {
    static constexpr int32_t kW = 40, kH = 30;
    // picture.pixels points into this buffer, so its size must stay fixed: a reallocation would
    // leave the picture with a dangling pointer.
    std::vector<uint8_t> bytes = std::vector<uint8_t>(kW * kH, 0);
    Vision1Picture picture{};
    Vision1CornerTracker tracker{};

    PatchFixture()
    {
        picture.width = kW;
        picture.height = kH;
        picture.pixels = bytes.data();
    }
    uint8_t &at(int32_t x, int32_t y) { return bytes[size_t(y * kW + x)]; }
    void fill(const std::function<int(int, int)> &f)
    {
        for (int32_t y = 0; y < kH; y++)
            for (int32_t x = 0; x < kW; x++)
                at(x, y) = uint8_t(f(x, y));
    }
    void randomise(uint32_t seed)
    {
        // mt19937 gives the same sequence on each platform, so a seed fixes the picture and the
        // scores that follow from it.
        std::mt19937 random(seed);
        for (auto &b : bytes)
            b = uint8_t(random());
    }
    int32_t take(int32_t check = 1)
    {
        return vision1_copy_patch(&picture, &tracker, 20, 15, check);
    }
};

TEST_F(PatchFixture, FlatAndLowContrastPatchesAreRefusedBeforeCounting)
{
    fill([](int, int) { return 90; });
    EXPECT_EQ(take(), 0);
    // One pixel 59 above its surroundings is still too little contrast, and the refusal comes
    // before patchAttempts is raised.
    fill([](int x, int y) { return x == 20 && y == 15 ? 149 : 90; });
    EXPECT_EQ(take(), 0);
    EXPECT_EQ(tracker.patchAttempts, 0);
    EXPECT_EQ(tracker.patch[24], 149); // the refused patch stays
    EXPECT_EQ(take(0), 1);             // unchecked copy
}

TEST_F(PatchFixture, StructureInBothDirectionsIsRequired)
{
    struct Case {
        const char *name;
        std::function<int(int, int)> f;
        int32_t taken;
    } cases[] = {
        {"vertical stripes", [](int x, int) { return x % 2 ? 200 : 50; }, 0},
        {"horizontal stripes", [](int, int y) { return y % 2 ? 200 : 50; }, 0},
        {"checkerboard of 2 x 2", [](int x, int y) { return (x / 2 + y / 2) % 2 ? 200 : 50; }, 1},
        {"corner of a bright quadrant", [](int x, int y) { return x >= 20 && y >= 15 ? 200 : 50; },
         1},
        {"edge", [](int x, int) { return x >= 20 ? 200 : 50; }, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Attempts carry over between calls, so a fresh tracker keeps each case at one attempt and
        // away from the forced tenth capture.
        tracker = Vision1CornerTracker{};
        fill(c.f);
        EXPECT_EQ(take(), c.taken);
        // A patch accepted for its structure leaves its attempt counted, whereas a forced one sets
        // the count back to 0.
        EXPECT_EQ(tracker.patchAttempts, 1);
    }
}

TEST_F(PatchFixture, TenthContrastedCandidateIsForced)
{
    fill([](int x, int) { return x % 2 ? 200 : 50; });
    for (int k = 0; k < 9; k++)
        ASSERT_EQ(take(), 0) << k;
    EXPECT_EQ(tracker.patchAttempts, 9);
    EXPECT_EQ(take(), 1);
    EXPECT_EQ(tracker.patchAttempts, 0);
    // Starting at 58 rather than 0 keeps a forced patch short-lived: the search retakes a patch
    // when the count reaches 62, so four matches later.
    EXPECT_EQ(tracker.framesSincePatch, 58);
}

TEST_F(PatchFixture, ScoreIsZeroAtTheCapturePointAndRefinementKeepsIt)
{
    randomise(2);
    take(0);
    EXPECT_EQ(vision1_corner_sad(&picture, &tracker, {20, 15}), 0);
    EXPECT_GT(vision1_corner_sad(&picture, &tracker, {21, 15}), 0);
    tracker.head.position[0] = {20, 15};
    tracker.score = 0;
    vision1_corner_sad_subpixel(&picture, &tracker);
    EXPECT_EQ(tracker.score, 0);
    EXPECT_EQ(tracker.head.positionF[0].x, 20.0f);
    EXPECT_EQ(tracker.head.positionF[0].y, 15.0f);
    // The sum must not wrap: a centre of 215 becomes 255 and differs by 40, but 216 would become 0
    // and differ by 216. The seed decides this.
    at(20, 15) = uint8_t(at(20, 15) + 40);
    EXPECT_EQ(vision1_corner_sad(&picture, &tracker, {20, 15}), 40);
}

TEST_F(PatchFixture, HalfPixelShiftsWinWhenTheyMatch)
{
    struct Case {
        int dx, dy; // half pixels
    } cases[] = {{1, 0}, {-1, 0}, {0, 1}, {1, 1}, {-1, -1}, {1, -1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.dx << "," << c.dy);
        randomise(uint32_t(7 + c.dx * 3 + c.dy));
        for (int r = 0; r < 7; r++)
            for (int col = 0; col < 7; col++) {
                const int x = 17 + col, y = 12 + r;
                // The second index is the neighbour in the direction of the shift. For {1, 0} the
                // first patch entry averages (17, 12) and (18, 12); a diagonal shift averages four
                // pixels.
                const int xs[2] = {x, x + c.dx}, ys[2] = {y, y + c.dy};
                int sum = 0, n = 0;
                for (int i = 0; i < (c.dy ? 2 : 1); i++)
                    for (int j = 0; j < (c.dx ? 2 : 1); j++, n++)
                        sum += at(xs[j], ys[i]);
                // The truncating shift has to round as the refinement does, or the matching
                // candidate would not score exactly 0.
                tracker.patch[7 * r + col] = n == 4 ? sum >> 2 : (n == 2 ? sum >> 1 : sum);
            }
        tracker.head.position[0] = {20, 15};
        tracker.score = vision1_corner_sad(&picture, &tracker, {20, 15});
        ASSERT_GT(tracker.score, 0);
        vision1_corner_sad_subpixel(&picture, &tracker);
        EXPECT_EQ(tracker.score, 0);
        EXPECT_EQ(tracker.head.positionF[0].x, 20.0f + 0.5f * c.dx);
        EXPECT_EQ(tracker.head.positionF[0].y, 15.0f + 0.5f * c.dy);
        EXPECT_EQ(tracker.head.position[0].x, 20);
        // A tie with candidate 0 keeps the integer position.
        tracker.score = 0;
        vision1_corner_sad_subpixel(&picture, &tracker);
        EXPECT_EQ(tracker.head.positionF[0].x, 20.0f);
    }
}

TEST_F(PatchFixture, GoldenPatchHoldsBoxSumsAndItsScoreIsScaledByNine)
{
    randomise(9);
    vision1_copy_patch_gold(&picture, &tracker, 20, 15);
    int sum = 0;
    // Entry 0 belongs to pixel (17, 12) and sums the 3 x 3 box around it, so this capture reads
    // one pixel beyond the 7 x 7 area on each side.
    for (int y = 11; y <= 13; y++)
        for (int x = 16; x <= 18; x++)
            sum += at(x, y);
    EXPECT_EQ(tracker.patch[0], sum);
    EXPECT_EQ(vision1_corner_sad_blurry(&picture, &tracker, {20, 15}), 0);
    tracker.head.position[0] = {20, 15};
    tracker.score = 0;
    vision1_corner_sad_subpixel_blurry(&picture, &tracker);
    EXPECT_EQ(tracker.head.positionF[0].x, 20.0f);
    fill([](int, int) { return 100; });
    vision1_copy_patch_gold(&picture, &tracker, 20, 15);
    fill([](int, int) { return 101; });
    // Each box sum goes from 900 to 909, so 49 entries differ by 441 in total, and 441 / 9 = 49.
    EXPECT_EQ(vision1_corner_sad_blurry(&picture, &tracker, {20, 15}), 49);
    tracker.score = 49;
    vision1_corner_sad_subpixel_blurry(&picture, &tracker);
    EXPECT_EQ(tracker.score, 49); // every shift scores 49 too: candidate 0 stays
}

} // namespace
