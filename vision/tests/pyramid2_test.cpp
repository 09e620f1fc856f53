/*
 * Checks the configurable pyramid from its settings through feeding and processing to switching,
 * copying and release. Feed hands over level 0, either by copying the luma or, when level 0 is
 * shared, by taking over the pointers of the picture; Process then derives each smaller level from
 * the one above. Impossible settings stop the process in Init, whereas a picture of the wrong size
 * or an unsuitable copy is refused with 0 and changes nothing that the tests look at. Release
 * clears the level array.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "common/pyramid2.h"
#include "synthetic_frame.h"

namespace
{

using vision_testing::random_frame;
using vision_testing::YuyvFrame;

Pyramid2Config config(int32_t levels, int32_t width, int32_t height, uint8_t share, int32_t f0,
                      int32_t fo)
{
    // Starts from the defaults, so color, which is not a parameter here, stays 0 as Init demands.
    Pyramid2Config c;
    VIS2_Pyramid2_GetDefaultConfig(&c);
    c.levelCount = levels;
    c.width = width;
    c.height = height;
    c.shareLevel0 = share;
    c.formatLevel0 = f0;
    c.formatOther = fo;
    return c;
}

uint8_t luma(const PyramidLevel &p, int32_t x, int32_t y)
{
    const int32_t step = p.format == FORMAT_PLANAR ? 1 : 2;
    return p.y[(y * p.width + x) * step];
}

TEST(Pyramid2Config, DefaultsAreEmptyAndInterlaced)
{
    Pyramid2Config c;
    // A value that is not the default, to show that the field is overwritten.
    c.levelCount = 7;
    EXPECT_EQ(VIS2_Pyramid2_GetDefaultConfig(&c), 1);
    EXPECT_EQ(c.levelCount, 0);
    EXPECT_EQ(c.width, 0);
    EXPECT_EQ(c.height, 0);
    EXPECT_EQ(c.color, 0);
    EXPECT_EQ(c.shareLevel0, 0);
    EXPECT_EQ(c.formatLevel0, FORMAT_INTERLACED);
    EXPECT_EQ(c.formatOther, FORMAT_INTERLACED);
}

TEST(Pyramid2Config, ValidLevelCountsAtCameraSize)
{
    // The last level may have the odd height 15, because nothing is reduced from it.
    const int32_t widths[] = {160, 80, 40, 20};
    const int32_t heights[] = {120, 60, 30, 15};
    struct Case {
        uint8_t share;
        int32_t f0, fo;
    } cases[] = {{1, FORMAT_INTERLACED, FORMAT_PLANAR},
                 {0, FORMAT_PLANAR, FORMAT_PLANAR},
                 {0, FORMAT_INTERLACED, FORMAT_INTERLACED}};
    for (const Case &k : cases) {
        for (int32_t levels = 1; levels <= 4; levels++) {
            SCOPED_TRACE(testing::Message() << "levels " << levels << " share " << int(k.share));
            Pyramid2 p;
            const Pyramid2Config c = config(levels, 160, 120, k.share, k.f0, k.fo);
            ASSERT_EQ(VIS2_Pyramid2_Init(&p, &c), 1);
            for (int32_t i = 0; i < levels; i++) {
                EXPECT_EQ(p.levels[i].width, widths[i]);
                EXPECT_EQ(p.levels[i].height, heights[i]);
                EXPECT_EQ(p.levels[i].level, i);
                EXPECT_EQ(p.levels[i].format, i == 0 ? k.f0 : k.fo);
                EXPECT_EQ(p.levels[i].uWidth, 0);
                // A shared level 0 has no plane of its own, so its luma pointer is null until a
                // picture is fed.
                EXPECT_EQ(p.levels[i].y == nullptr, i == 0 && k.share);
            }
            EXPECT_EQ(VIS2_Pyramid2_Free(&p), 1);
            EXPECT_EQ(p.levels, nullptr);
        }
    }
}

TEST(Pyramid2Config, SharedOddLevel0IsAccepted)
{
    Pyramid2 p;
    // An odd size is tolerated for a shared level 0, and 161 x 121 is halved with truncation to 80
    // x 60. The death test below refuses 161 x 120 when the pyramid owns level 0.
    const Pyramid2Config c = config(2, 161, 121, 1, FORMAT_INTERLACED, FORMAT_PLANAR);
    ASSERT_EQ(VIS2_Pyramid2_Init(&p, &c), 1);
    EXPECT_EQ(p.levels[1].width, 80);
    EXPECT_EQ(p.levels[1].height, 60);
    VIS2_Pyramid2_Free(&p);
}

TEST(Pyramid2ConfigDeathTest, ImpossibleConfigurationsStopTheProcess)
{
    // The messages count levels from 0 up to the last index. With five levels, level 3 is 20 x 15
    // and can't be halved, so level 4 is reported. A width or height of 0 already fails at level
    // 0.
    struct Case {
        Pyramid2Config config;
        const char *message;
    } cases[] = {
        {config(5, 160, 120, 1, FORMAT_INTERLACED, FORMAT_PLANAR),
         "Level 4/4 of the pyramid has odd width/height -> can't continue"},
        {config(4, 0, 120, 0, FORMAT_PLANAR, FORMAT_PLANAR), "Level 0/3 of the pyramid"},
        {config(4, 160, 0, 0, FORMAT_PLANAR, FORMAT_PLANAR), "Level 0/3 of the pyramid"},
        {config(2, 161, 120, 0, FORMAT_PLANAR, FORMAT_PLANAR), "Level 1/1 of the pyramid"},
        {config(4, 160, 120, 0, FORMAT_PLANAR, 3), "unknown format \\(3\\) for level 1/3"},
    };
    for (const Case &k : cases) {
        // Needs no release: Init runs in the child process of the death test, and this object is
        // never set up.
        Pyramid2 p;
        EXPECT_DEATH(VIS2_Pyramid2_Init(&p, &k.config), k.message);
    }
    Pyramid2Config colour = config(4, 160, 120, 0, FORMAT_PLANAR, FORMAT_PLANAR);
    colour.color = 1;
    Pyramid2 p;
    EXPECT_DEATH(VIS2_Pyramid2_Init(&p, &colour), "Color pyramid not yet supported");
}

TEST(Pyramid2, EmptyPyramidTakesNoPicture)
{
    for (int32_t levels : {0, -1}) {
        Pyramid2 p;
        // The picture has the configured size 0 x 0, so the refusal by Feed comes from the missing
        // levels and not from a size mismatch. The other calls have to accept a pyramid without
        // levels, even for a negative count.
        const Pyramid2Config c = config(levels, 0, 0, 0, FORMAT_PLANAR, FORMAT_PLANAR);
        ASSERT_EQ(VIS2_Pyramid2_Init(&p, &c), 1);
        PyramidLevel empty{};
        empty.format = FORMAT_PLANAR;
        EXPECT_EQ(VIS2_Pyramid2_Feed(&p, &empty), 0);
        EXPECT_EQ(VIS2_Pyramid2_Process(&p), 1);
        VIS2_Pyramid2_Dump(&p, "/tmp/pyr");
        EXPECT_EQ(VIS2_Pyramid2_Free(&p), 1);
    }
}

TEST(Pyramid2, UnexpectedFrameSizeIsRefused)
{
    for (uint8_t share : {0, 1}) {
        Pyramid2 p;
        const Pyramid2Config c =
            config(4, 160, 120, share, share ? FORMAT_INTERLACED : FORMAT_PLANAR, FORMAT_PLANAR);
        VIS2_Pyramid2_Init(&p, &c);
        const PyramidLevel before = p.levels[0];
        // Snapshot of an owned level 0, to prove that a refused picture is not copied even in
        // part. With sharing, the unchanged pointers show the same.
        std::vector<uint8_t> kept;
        if (!share)
            kept.assign(p.levels[0].y, p.levels[0].y + 160 * 120);
        // One row too many, one column too many, and the size that would fit level 1.
        for (auto [w, h] : {std::pair{160, 121}, std::pair{161, 120}, std::pair{80, 60}}) {
            YuyvFrame frame = random_frame(w, h, 3);
            PyramidLevel picture = frame.picture();
            EXPECT_EQ(VIS2_Pyramid2_Feed(&p, &picture), 0);
            EXPECT_EQ(p.levels[0].y, before.y);
            EXPECT_EQ(p.levels[0].u, before.u);
            if (!share) {
                EXPECT_TRUE(std::equal(kept.begin(), kept.end(), p.levels[0].y));
            }
        }
        VIS2_Pyramid2_Free(&p);
    }
}

TEST(Pyramid2, ProcessBuildsEveryLevelFromTheOneAbove)
{
    for (uint8_t share : {0, 1}) {
        SCOPED_TRACE(int(share));
        Pyramid2 p;
        const Pyramid2Config c =
            config(4, 160, 120, share, share ? FORMAT_INTERLACED : FORMAT_PLANAR, FORMAT_PLANAR);
        VIS2_Pyramid2_Init(&p, &c);
        // Has to outlive the use of the pyramid: with sharing, level 0 reads straight from this
        // frame.
        YuyvFrame frame = random_frame(160, 120, 11);
        PyramidLevel picture = frame.picture();
        ASSERT_EQ(VIS2_Pyramid2_Feed(&p, &picture), 1);
        if (share) {
            EXPECT_EQ(p.levels[0].y, picture.y);
            EXPECT_EQ(p.levels[0].u, picture.u);
            EXPECT_EQ(p.levels[0].v, picture.v);
            EXPECT_EQ(p.levels[0].format, FORMAT_INTERLACED);
        }
        ASSERT_EQ(VIS2_Pyramid2_Process(&p), 1);

        // Naive chain: level i from level i - 1, truncated 2 x 2 means.
        std::vector<std::vector<int>> ref(4);
        // The reference truncates at every level, as the pyramid does. Averaging 16 pixels in one
        // go would differ: block sums of 3, 3, 3 and 7 give 0, 0, 0 and 1, then 0, although the
        // total of 16 has the mean 1.
        ref[0].resize(160 * 120);
        for (int y = 0; y < 120; y++)
            for (int x = 0; x < 160; x++)
                ref[0][y * 160 + x] = frame.luma(x, y);
        for (int i = 1; i < 4; i++) {
            // Width of the level above, needed as the row stride when reading from it.
            const int pw = 160 >> (i - 1), w = p.levels[i].width, h = p.levels[i].height;
            ref[i].resize(w * h);
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++) {
                    const auto &s = ref[i - 1];
                    ref[i][y * w + x] =
                        (s[2 * y * pw + 2 * x] + s[2 * y * pw + 2 * x + 1] +
                         s[(2 * y + 1) * pw + 2 * x] + s[(2 * y + 1) * pw + 2 * x + 1]) >>
                        2;
                }
        }
        for (int i = 0; i < 4; i++)
            for (int y = 0; y < p.levels[i].height; y++)
                for (int x = 0; x < p.levels[i].width; x++)
                    ASSERT_EQ(luma(p.levels[i], x, y), ref[i][y * p.levels[i].width + x])
                        << "level " << i << " at " << x << "," << y;
        VIS2_Pyramid2_Free(&p);
    }
}

TEST(Pyramid2, SwitchExchangesLevelArraysIgnoringSharing)
{
    Pyramid2 a, b;
    const Pyramid2Config ca = config(4, 160, 120, 1, FORMAT_PLANAR, FORMAT_PLANAR);
    const Pyramid2Config cb = config(4, 160, 120, 0, FORMAT_PLANAR, FORMAT_PLANAR);
    VIS2_Pyramid2_Init(&a, &ca);
    VIS2_Pyramid2_Init(&b, &cb);
    PyramidLevel *la = a.levels, *lb = b.levels;
    // Pyramids that differ only in sharing may be switched. The level arrays change places while
    // the configurations stay, so afterwards the sharing flag no longer describes the array beside
    // it.
    VIS2_Pyramid2_Switch(&a, &b);
    EXPECT_EQ(a.levels, lb);
    EXPECT_EQ(b.levels, la);
    EXPECT_EQ(a.config.shareLevel0, 1);
    // Switched back so that every array is again paired with the configuration it was built from
    // when Free runs.
    VIS2_Pyramid2_Switch(&a, &b);
    VIS2_Pyramid2_Free(&a);
    VIS2_Pyramid2_Free(&b);
}

TEST(Pyramid2DeathTest, SwitchOfDifferentConfigsStops)
{
    Pyramid2 a, b;
    const Pyramid2Config ca = config(4, 160, 120, 0, FORMAT_PLANAR, FORMAT_PLANAR);
    const Pyramid2Config cb = config(3, 160, 120, 0, FORMAT_PLANAR, FORMAT_PLANAR);
    VIS2_Pyramid2_Init(&a, &ca);
    VIS2_Pyramid2_Init(&b, &cb);
    // The level counts differ, 4 against 3. Since the abort happens in a child process, both
    // pyramids are still valid here and are released normally.
    EXPECT_DEATH(VIS2_Pyramid2_Switch(&a, &b), "Cannot switch pyramid with different config");
    VIS2_Pyramid2_Free(&a);
    VIS2_Pyramid2_Free(&b);
}

TEST(Pyramid2, CopyNeedsSameConfigAndPlanes)
{
    const Pyramid2Config planar = config(3, 64, 48, 0, FORMAT_PLANAR, FORMAT_PLANAR);
    const Pyramid2Config shared = config(3, 64, 48, 1, FORMAT_PLANAR, FORMAT_PLANAR);
    const Pyramid2Config other = config(3, 64, 48, 0, FORMAT_INTERLACED, FORMAT_PLANAR);
    // One destination for each outcome: dst matches the source, unfed has no luma plane at level 0
    // because no picture was given to it, and different stores level 0 in another format.
    Pyramid2 src, dst, unfed, different;
    VIS2_Pyramid2_Init(&src, &planar);
    VIS2_Pyramid2_Init(&dst, &planar);
    VIS2_Pyramid2_Init(&unfed, &shared);
    VIS2_Pyramid2_Init(&different, &other);

    YuyvFrame frame = random_frame(64, 48, 5);
    PyramidLevel picture = frame.picture();
    VIS2_Pyramid2_Feed(&src, &picture);
    VIS2_Pyramid2_Process(&src);

    EXPECT_EQ(VIS2_Pyramid2_Copy(&different, &src), 0);
    EXPECT_EQ(VIS2_Pyramid2_Copy(&unfed, &src), 0);
    ASSERT_EQ(VIS2_Pyramid2_Copy(&dst, &src), 1);
    // Every level is compared, because Copy transfers the finished pyramid and Process is not run
    // on the destination.
    for (int i = 0; i < 3; i++) {
        const int n = src.levels[i].width * src.levels[i].height;
        EXPECT_TRUE(std::equal(src.levels[i].y, src.levels[i].y + n, dst.levels[i].y)) << i;
    }
    for (Pyramid2 *p : {&src, &dst, &unfed, &different})
        VIS2_Pyramid2_Free(p);
}

} // namespace
