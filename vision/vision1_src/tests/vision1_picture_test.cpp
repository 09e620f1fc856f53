/*
 * Compares picture reduction with block means computed pixel by pixel. Sources are filled from
 * fixed seeds and destinations start at zero, so a sample that was not written is visible as 0.
 * The cases cover factors 1, 2 and 4, odd sizes, null or shared pictures, single bands of rows,
 * and pictures with borders of different widths.
 */
#include <gtest/gtest.h>

#include "vision1_picture_support.h"
#include "vision1_src/vision1_picture.h"

namespace
{

TEST(Vision1Reduction, HalvesWithTruncatedMeanAndIgnoresOddEdges)
{
    struct Case {
        int32_t w, h;
    } cases[] = {{176, 144}, {5, 3}, {160, 120}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        OwnedVision1Picture src(c.w, c.h), dst(c.w / 2, c.h / 2), blurred(c.w, c.h);
        src.randomise(uint32_t(c.w));
        // Makes the first block sum to 7, whose truncated quarter is 1; rounding would give 2.
        src.at(0, 0) = 1;
        src.at(1, 0) = src.at(0, 1) = src.at(1, 1) = 2;
        vision1_picture_reduction(&src.p, &blurred.p, &dst.p, 2, 0);
        EXPECT_EQ(dst.at(0, 0), 1);
        for (int32_t i = 0; i < c.h / 2; i++)
            for (int32_t j = 0; j < c.w / 2; j++) {
                const int m = (src.at(2 * j, 2 * i) + src.at(2 * j + 1, 2 * i) +
                               src.at(2 * j, 2 * i + 1) + src.at(2 * j + 1, 2 * i + 1)) >>
                              2;
                ASSERT_EQ(dst.at(j, i), m) << j << "," << i;
                // The second output keeps the source size and receives the mean in place of the
                // block; its lower right pixel is the one checked.
                ASSERT_EQ(blurred.at(2 * j + 1, 2 * i + 1), m);
            }
    }
}

TEST(Vision1Reduction, FiveByThreeReadsNeitherLastColumnNorLastRow)
{
    OwnedVision1Picture a(5, 3), b(5, 3), da(2, 1), db(2, 1);
    a.randomise(1);
    b.luma = a.luma;
    // Adding 77 modulo 256 changes every value, so the two sources differ in the whole last column
    // and the whole last row. Equal results then prove that these were not read.
    for (int32_t y = 0; y < 3; y++)
        b.at(4, y) = uint8_t(a.at(4, y) + 77);
    for (int32_t x = 0; x < 5; x++)
        b.at(x, 2) = uint8_t(a.at(x, 2) + 77);
    vision1_picture_reduction(&a.p, nullptr, &da.p, 2, 0);
    vision1_picture_reduction(&b.p, nullptr, &db.p, 2, 0);
    EXPECT_EQ(da.luma, db.luma);
}

TEST(Vision1Reduction, FactorFourIsTheBlockMean)
{
    OwnedVision1Picture src(16, 8), dst(4, 2);
    src.randomise(3);
    vision1_picture_reduction(&src.p, nullptr, &dst.p, 4, 0);
    int sum = 0;
    // Destination (3, 1) comes from columns 12 to 15 and rows 4 to 7, 16 pixels, hence the shift
    // by 4.
    for (int32_t y = 4; y < 8; y++)
        for (int32_t x = 12; x < 16; x++)
            sum += src.at(x, y);
    EXPECT_EQ(dst.at(3, 1), sum >> 4);
}

TEST(Vision1Reduction, NullOutputsSameSourceAndOtherFactorsWriteNothing)
{
    OwnedVision1Picture src(8, 8), dst(8, 8);
    src.randomise(4);
    const auto before = src.luma;
    vision1_picture_reduction(&src.p, nullptr, nullptr, 2, 0);
    // Factor 1 onto itself must leave the pixels as they are.
    vision1_picture_reduction(&src.p, &src.p, &src.p, 1, 0);
    EXPECT_EQ(src.luma, before);
    // Factor 3 is not supported and must leave the destination at zero, whereas factor 1 below
    // makes a plain copy.
    vision1_picture_reduction(&src.p, &dst.p, &dst.p, 3, 0);
    EXPECT_EQ(dst.luma, std::vector<uint8_t>(64, 0));
    vision1_picture_reduction(&src.p, nullptr, &dst.p, 1, 0);
    EXPECT_EQ(dst.luma, src.luma);
}

TEST(Vision1Reduction, BandTwoOfEightRowsWritesDestinationRowsEightToEleven)
{
    OwnedVision1Picture src(32, 48), dst(16, 24), whole(16, 24);
    src.randomise(5);
    vision1_picture_reduction(&src.p, nullptr, &whole.p, 2, 0);
    // Band 2 of 8 rows starts at source row 16 and ends at 23, which halves to rows 8 to 11.
    // Outside them the destination must still be zero.
    vision1_picture_reduction_blockline(&src.p, nullptr, &dst.p, 2, 0, 2, 8);
    for (int32_t y = 0; y < 24; y++)
        for (int32_t x = 0; x < 16; x++)
            ASSERT_EQ(dst.at(x, y), y >= 8 && y <= 11 ? whole.at(x, y) : 0) << x << "," << y;
}

TEST(Vision1Reduction, BandPastThePictureEndStopsAtItsLastRow)
{
    OwnedVision1Picture src(16, 20), dst(8, 10);
    src.randomise(6);
    vision1_picture_reduction_blockline(&src.p, nullptr, &dst.p, 2, 0, 2, 8); // rows 16..23
    // The source ends at row 19, so the band has just 4 of its 8 rows. Destination row 9 comes
    // from rows 18 and 19 and proves that the shortened band was still processed to its end.
    EXPECT_NE(dst.at(0, 9), 0);
}

TEST(Vision1Reduction, BorderedPicturesAreReadInsideTheirBorder)
{
    OwnedVision1Picture plain(8, 6), framed(8, 6, 2), half(4, 3), halfFramed(4, 3, 1);
    plain.randomise(7);
    // A bright frame of 250 around the picture would raise the means if any border pixel were
    // read.
    for (auto &b : framed.luma)
        b = 250;
    for (int32_t y = 0; y < 6; y++)
        for (int32_t x = 0; x < 8; x++)
            framed.at(x, y) = plain.at(x, y);
    OwnedVision1Picture expected(4, 3);
    vision1_picture_reduction(&plain.p, nullptr, &expected.p, 2, 0);
    vision1_picture_reduction(&framed.p, nullptr, &halfFramed.p, 2, 0);
    for (int32_t y = 0; y < 3; y++)
        for (int32_t x = 0; x < 4; x++)
            EXPECT_EQ(halfFramed.at(x, y), expected.at(x, y));
    // Source and destination borders differ, 2 against 1, so each picture has to be addressed with
    // its own; the border of the copy stays at 0.
    OwnedVision1Picture copy(8, 6, 1);
    vision1_picture_reduction(&framed.p, nullptr, &copy.p, 1, 0);
    EXPECT_EQ(copy.at(7, 5), plain.at(7, 5));
    EXPECT_EQ(copy.raw(0, 0), 0);
}

} // namespace
