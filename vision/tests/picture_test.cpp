/*
 * Checks the picture primitives, reducing, enlarging, copying and clearing, and the older pyramid
 * built on plain level arrays. Most tests fill pictures with seeded random bytes and compare the
 * result with a slow reference written out per pixel. Source and destination get different seeds,
 * so bytes that a function must leave alone can be told from copied ones. Pairs of formats without
 * an implementation stop the process and are covered by death tests.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "common/picture.h"
#include "common/picture_reduce.h"
#include "common/pyramid.h"

namespace
{

// A picture with its own storage; interlaced ones in U Y V Y order.
struct OwnedPicture {
    // The plane pointers in p lead into this vector, so p is valid only while the vector keeps its
    // storage. After replacing the contents the pointers have to be checked or set again.
    std::vector<uint8_t> bytes;
    PyramidLevel p{};

    // Interlaced pixels take two bytes: U at offset 0, Y at 1, V at 2 and the next Y at 3. Chroma
    // is thus halved in width but has full height. Planar pictures get no chroma, and their u and
    // v stay null.
    OwnedPicture(int32_t w, int32_t h, int32_t format, uint32_t seed)
    {
        const int32_t bpp = format == FORMAT_PLANAR ? 1 : 2;
        bytes.resize(size_t(bpp) * w * h);
        std::mt19937 random(seed);
        for (auto &b : bytes)
            b = uint8_t(random());
        p.width = w;
        p.height = h;
        p.format = format;
        if (format == FORMAT_PLANAR) {
            p.y = bytes.data();
        } else {
            p.u = bytes.data();
            p.y = bytes.data() + 1;
            p.v = bytes.data() + 2;
            p.uWidth = p.vWidth = w / 2;
            p.uHeight = p.vHeight = h;
        }
    }
    int step() const { return p.format == FORMAT_PLANAR ? 1 : 2; }
    uint8_t luma(int32_t x, int32_t y) const { return p.y[(y * p.width + x) * step()]; }
    // One U and one V serve two pixels, so pairs lie 4 bytes apart and rows 2 x width. At width 8,
    // pair 3 of row 1 is at 16 + 12 = 28.
    uint8_t u(int32_t pair, int32_t y) const { return p.u[y * 2 * p.width + 4 * pair]; }
    uint8_t v(int32_t pair, int32_t y) const { return p.v[y * 2 * p.width + 4 * pair]; }
};

// Reference mean, truncated like the reducers. The sum is formed in int, where 4 x 255 = 1020
// fits.
int mean4(int a, int b, int c, int d)
{
    return (a + b + c + d) >> 2;
}

// Runs the direct reducers and the selecting one against the same reference. The selection is made
// from the formats of both pictures, so its rows repeat the three supported pairs.
TEST(ReducePicture, EachReducerEqualsNaiveReference)
{
    using Reducer = void (*)(PyramidLevel *, const PyramidLevel *);
    struct Case {
        const char *name;
        Reducer reduce;
        int32_t src, dst;
    } cases[] = {
        {"interlaced", VIS2_Reduce_Picture, FORMAT_INTERLACED, FORMAT_INTERLACED},
        {"ItoP", VIS2_Reduce_Picture_ItoP, FORMAT_INTERLACED, FORMAT_PLANAR},
        {"PtoP", VIS2_Reduce_Picture_PtoP, FORMAT_PLANAR, FORMAT_PLANAR},
        {"Select 2/2", VIS2_Reduce_Picture_Select, FORMAT_INTERLACED, FORMAT_INTERLACED},
        {"Select 2/1", VIS2_Reduce_Picture_Select, FORMAT_INTERLACED, FORMAT_PLANAR},
        {"Select 1/1", VIS2_Reduce_Picture_Select, FORMAT_PLANAR, FORMAT_PLANAR},
    };
    // 20 x 15 has an odd height: the output has 7 rows and the last source row is left out. 2 x 2
    // is the smallest input that yields a pixel.
    const std::pair<int32_t, int32_t> sizes[] = {{160, 120}, {40, 30}, {20, 15}, {2, 2}};
    uint32_t seed = 1;
    for (const Case &k : cases) {
        for (auto [w, h] : sizes) {
            SCOPED_TRACE(testing::Message() << k.name << " " << w << "x" << h);
            const OwnedPicture src(w, h, k.src, seed++);
            OwnedPicture dst(w / 2, h / 2, k.dst, seed++);
            const std::vector<uint8_t> before = dst.bytes;
            k.reduce(&dst.p, &src.p);
            for (int y = 0; y < h / 2; y++)
                for (int x = 0; x < w / 2; x++)
                    ASSERT_EQ(dst.luma(x, y),
                              mean4(src.luma(2 * x, 2 * y), src.luma(2 * x + 1, 2 * y),
                                    src.luma(2 * x, 2 * y + 1), src.luma(2 * x + 1, 2 * y + 1)))
                        << x << "," << y;
            // Even offsets hold the chroma of an interlaced destination. These reducers handle
            // luma only, so the old chroma has to survive.
            if (k.dst == FORMAT_INTERLACED) {
                for (size_t i = 0; i < before.size(); i += 2)
                    ASSERT_EQ(dst.bytes[i], before[i]) << "chroma byte " << i;
            }
        }
    }
}

TEST(ReducePicture, TruncatesWithoutRounding)
{
    OwnedPicture src(2, 2, FORMAT_PLANAR, 0), dst(1, 1, FORMAT_PLANAR, 0);
    src.bytes = {1, 1, 1, 2};
    // Set again after the assignment, since p.y has to follow the storage of the vector.
    src.p.y = src.bytes.data();
    VIS2_Reduce_Picture_PtoP(&dst.p, &src.p);
    EXPECT_EQ(dst.bytes[0], 1);
    // Four times 255 would wrap in 8-bit arithmetic; a result of 255 shows that the sum is kept
    // wider.
    src.bytes = {255, 255, 255, 255};
    VIS2_Reduce_Picture_PtoP(&dst.p, &src.p);
    EXPECT_EQ(dst.bytes[0], 255);
}

TEST(ReducePictureDeathTest, PlanarToInterlacedHasNoReducer)
{
    const OwnedPicture src(8, 8, FORMAT_PLANAR, 1);
    OwnedPicture dst(4, 4, FORMAT_INTERLACED, 2);
    // The message names both formats, 1 for planar and 2 for interlaced. An unknown source format
    // ends in the same way.
    EXPECT_DEATH(VIS2_Reduce_Picture_Select(&dst.p, &src.p),
                 "no reducer function available : format src 1, format dst 2");
    OwnedPicture odd(4, 4, FORMAT_PLANAR, 3);
    odd.p.format = 5;
    EXPECT_DEATH(VIS2_Reduce_Picture_Select(&dst.p, &odd.p), "format src 5");
}

TEST(ReduceColorPicture, LumaAndChromaAreTruncatedMeans)
{
    const OwnedPicture src(16, 10, FORMAT_INTERLACED, 7);
    OwnedPicture dst(8, 5, FORMAT_INTERLACED, 8);
    VIS2_Reduce_Color_Picture(&dst.p, &src.p);
    for (int r = 0; r < 5; r++) {
        for (int x = 0; x < 8; x++)
            ASSERT_EQ(dst.luma(x, r),
                      mean4(src.luma(2 * x, 2 * r), src.luma(2 * x + 1, 2 * r),
                            src.luma(2 * x, 2 * r + 1), src.luma(2 * x + 1, 2 * r + 1)));
        // One output pair averages two neighbouring source pairs in two rows, so its chroma stems
        // from an area of 4 x 2 source pixels.
        for (int k = 0; k < 4; k++) {
            ASSERT_EQ(dst.u(k, r), mean4(src.u(2 * k, 2 * r), src.u(2 * k + 1, 2 * r),
                                         src.u(2 * k, 2 * r + 1), src.u(2 * k + 1, 2 * r + 1)));
            ASSERT_EQ(dst.v(k, r), mean4(src.v(2 * k, 2 * r), src.v(2 * k + 1, 2 * r),
                                         src.v(2 * k, 2 * r + 1), src.v(2 * k + 1, 2 * r + 1)));
        }
    }
}

TEST(EnlargeColorPicture, RepeatsEverySample)
{
    const OwnedPicture src(8, 4, FORMAT_INTERLACED, 9);
    OwnedPicture dst(16, 8, FORMAT_INTERLACED, 10);
    VIS2_Enlarge_Color_Picture(&dst.p, &src.p);
    for (int y = 0; y < 8; y++) {
        for (int x = 0; x < 16; x++)
            ASSERT_EQ(dst.luma(x, y), src.luma(x / 2, y / 2)) << x << "," << y;
        // Chroma is repeated per pair, not per pixel: output pairs 0 and 1, which are pixels 0 ..
        // 3, both take source pair 0.
        for (int k = 0; k < 8; k++) {
            ASSERT_EQ(dst.u(k, y), src.u(k / 2, y / 2));
            ASSERT_EQ(dst.v(k, y), src.v(k / 2, y / 2));
        }
    }
}

TEST(CopyPictureY, CopiesLumaForEachFormatPair)
{
    struct Case {
        int32_t src, dst;
    } cases[] = {{FORMAT_PLANAR, FORMAT_PLANAR},
                 {FORMAT_INTERLACED, FORMAT_PLANAR},
                 {FORMAT_INTERLACED, FORMAT_INTERLACED}};
    for (const Case &k : cases) {
        const OwnedPicture src(40, 30, k.src, 21);
        OwnedPicture dst(40, 30, k.dst, 22);
        const uint8_t leadingChroma = dst.bytes[0];
        VIS2_Pyramid_CopyPictureY(&src.p, &dst.p);
        for (int y = 0; y < 30; y++)
            for (int x = 0; x < 40; x++)
                ASSERT_EQ(dst.luma(x, y), src.luma(x, y));
        // Between interlaced pictures the copy is one block starting at the luma pointer. It skips
        // byte 0 but carries along the chroma that lies between the luma bytes, so after the first
        // byte the destination equals the source.
        if (k.dst == FORMAT_INTERLACED) {
            EXPECT_EQ(dst.bytes[0], leadingChroma);
            EXPECT_TRUE(std::equal(src.bytes.begin() + 1, src.bytes.end(), dst.bytes.begin() + 1));
        }
    }
}

// Nine pixels don't fill a whole number of words, so the ninth is not copied. Extraction from
// interlaced to planar thus needs a pixel count that is a multiple of the word size to be
// complete.
TEST(CopyPictureY, LumaExtractionCopiesWholeWordsOnly)
{
    const OwnedPicture src(3, 3, FORMAT_INTERLACED, 4);
    OwnedPicture dst(3, 3, FORMAT_PLANAR, 5);
    const uint8_t last = dst.bytes[8];
    VIS2_Pyramid_CopyPictureY(&src.p, &dst.p);
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(dst.bytes[i], src.p.y[2 * i]);
    EXPECT_EQ(dst.bytes[8], last);
}

// Both sides are checked for an unknown format, and that report comes before the one about an
// unsupported pair: an unknown source with an interlaced destination names format 0. The
// parentheses are escaped because the expected text is a regular expression.
TEST(CopyPictureYDeathTest, UnsupportedPairsStop)
{
    const OwnedPicture planar(4, 4, FORMAT_PLANAR, 1);
    OwnedPicture interlaced(4, 4, FORMAT_INTERLACED, 2);
    EXPECT_DEATH(VIS2_Pyramid_CopyPictureY(&planar.p, &interlaced.p),
                 "planar to interlaced not supported");
    OwnedPicture unknown(4, 4, FORMAT_PLANAR, 3);
    unknown.p.format = 0;
    EXPECT_DEATH(VIS2_Pyramid_CopyPictureY(&planar.p, &unknown.p), "unknown format \\(0\\)");
    EXPECT_DEATH(VIS2_Pyramid_CopyPictureY(&unknown.p, &interlaced.p), "unknown format \\(0\\)");
}

TEST(PictureSetBlack, ClearsLumaAndChroma)
{
    OwnedPicture interlaced(8, 4, FORMAT_INTERLACED, 1);
    VIS2_Picture_SetBlack(&interlaced.p);
    for (uint8_t b : interlaced.bytes)
        ASSERT_EQ(b, 0);

    // Holds 32 luma bytes and two chroma planes of 8, a quarter of the luma each. The chroma sizes
    // in the picture stay 0, yet the planes have to be cleared, so their length follows from width
    // and height.
    std::vector<uint8_t> planes(8 * 4 + 2 * 8, 0x5a);
    PyramidLevel planar{};
    planar.width = 8;
    planar.height = 4;
    planar.format = FORMAT_PLANAR;
    planar.y = planes.data();
    planar.u = planes.data() + 32;
    planar.v = planes.data() + 40;
    VIS2_Picture_SetBlack(&planar);
    for (uint8_t b : planes)
        ASSERT_EQ(b, 0);

    std::vector<uint8_t> luma(32, 0x5a);
    planar.y = luma.data();
    // Null chroma planes are allowed and skipped. The luma vector has exactly 32 bytes, the size
    // of the picture.
    planar.u = planar.v = nullptr;
    VIS2_Picture_SetBlack(&planar);
    for (uint8_t b : luma)
        ASSERT_EQ(b, 0);
    planar.format = 4;
    EXPECT_DEATH(VIS2_Picture_SetBlack(&planar), "unknown format \\(4\\)");
}

TEST(OlderPyramid, InitSwitchAndFree)
{
    std::vector<uint8_t> frameA(2 * 160 * 120), frameB(2 * 160 * 120);
    PyramidLevel a[4] = {}, b[4] = {};
    // Level 0 stays in the caller's buffer, and its V pointer may be null. Levels 1 to 3 get
    // storage of their own with U, Y and V interleaved.
    ASSERT_EQ(VIS2_Pyramid_Init(a, 160, 120, frameA.data() + 1, frameA.data(), nullptr), 1);
    ASSERT_EQ(VIS2_Pyramid_Init_Color(b, 160, 120, frameB.data() + 1, frameB.data(),
                                      frameB.data() + 2, 4),
              1);
    EXPECT_EQ(a[0].y, frameA.data() + 1);
    EXPECT_EQ(a[0].v, nullptr);
    for (int k = 1; k < 4; k++) {
        EXPECT_EQ(a[k].width, 160 >> k);
        EXPECT_EQ(a[k].height, 120 >> k);
        EXPECT_EQ(a[k].level, k);
        EXPECT_EQ(a[k].y, a[k].u + 1);
        EXPECT_EQ(a[k].v, a[k].u + 2);
        EXPECT_EQ(b[k].uWidth, (160 >> k) >> 1);
        EXPECT_EQ(b[k].vHeight, 120 >> k);
    }
    EXPECT_EQ(b[0].uWidth, 80);
    EXPECT_EQ(b[0].uHeight, 120);

    // Remembered before the exchanges, which swap pointers and move no pixels.
    uint8_t *ay1 = a[1].y, *by1 = b[1].y, *ay0 = a[0].y, *by0 = b[0].y;
    VIS2_Pyramid_SwitchOrderMoreThan0(a, b);
    EXPECT_EQ(a[1].y, by1);
    EXPECT_EQ(a[0].y, ay0);
    // A second exchange undoes the first, so the full switch below, which includes level 0, starts
    // from the original order.
    VIS2_Pyramid_SwitchOrderMoreThan0(a, b);
    VIS2_Pyramid_Switch(a, b);
    EXPECT_EQ(a[0].y, by0);
    EXPECT_EQ(b[1].y, ay1);
    VIS2_Pyramid_Switch(a, b);

    PyramidLevel own{};
    own.width = 16;
    own.height = 8;
    VIS2_Pyramid_AllocLevel0(&own);
    // Luma starts one byte into the block, so index 254 from y is byte 255, the last of 2 x 16 x
    // 8. The write shows that the allocation covers the whole picture.
    own.y[2 * 16 * 8 - 2] = 1;
    EXPECT_EQ(VIS2_Pyramid_FreeLevel0(&own), 1);
    EXPECT_EQ(own.u, nullptr);

    EXPECT_EQ(VIS2_Pyramid_Free(a), 1);
    EXPECT_EQ(VIS2_Pyramid_Free(b), 1);
    for (int k = 1; k < 4; k++)
        EXPECT_EQ(a[k].u, nullptr);
}

TEST(OlderPyramid, ColorInitBuildsOnlyTheAskedLevels)
{
    // Zeroed so that levels beyond the requested count keep null pointers, which Free then has to
    // accept. With a count of 2 just level 1 is built.
    PyramidLevel levels[4] = {};
    VIS2_Pyramid_Init_Color(levels, 64, 32, nullptr, nullptr, nullptr, 2);
    EXPECT_NE(levels[1].u, nullptr);
    EXPECT_EQ(levels[2].u, nullptr);
    EXPECT_EQ(levels[3].width, 0);
    VIS2_Pyramid_Free(levels);
}

} // namespace
