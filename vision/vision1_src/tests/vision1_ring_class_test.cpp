/*
 * Checks the routines that handle four pixels packed in one 32-bit word against plain per-pixel
 * arithmetic. One group classifies a ring of 16 positions around four neighbouring centres and
 * measures the longest run of equal classes; vision1_corner_addends supplies the addends that turn
 * a brightness margin into that classification. The other tests cover the 7 x 7 sum of absolute
 * differences and the life of the reduced pictures, from allocation through exchange to release.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "vision1_src/vision1_reduced_pictures.h"
#include "vision1_src/vision1_ring_class.h"
#include "vision1_src/vision1_sad.h"

namespace
{

// Column, row of ring position k relative to the ring's top-left pixel.
void ring_offset(int32_t k, int32_t &c, int32_t &r)
{
    // Clockwise around a 5 x 5 square from its top-left corner, so neighbours in the table are
    // neighbours on the ring and position 15 closes it next to position 0.
    static const int8_t ring[16][2] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {4, 1},
                                       {4, 2}, {4, 3}, {4, 4}, {3, 4}, {2, 4}, {1, 4},
                                       {0, 4}, {0, 3}, {0, 2}, {0, 1}};
    c = ring[k][0];
    r = ring[k][1];
}

uint8_t lane(uint32_t w, int32_t j)
{
    // Lane 0 is the low byte and belongs to the leftmost of the four pixels.
    return uint8_t(w >> (8 * j));
}

// Wider than the 8 columns a ring of four lanes touches, so the stride is not simply the ring's
// width.
constexpr int32_t kStride = 12;

TEST(Vision1RingClass, EqualsPerPixelReferenceOnRandomRings)
{
    std::mt19937 random(11);
    std::vector<uint8_t> pixels(size_t(kStride) * 5);
    for (int trial = 0; trial < 2000; trial++) {
        for (auto &b : pixels)
            b = uint8_t(random());
        // Every seventh trial uses the largest half, 127. With the largest addend of 128 it makes
        // 255, the most a lane can hold without carrying into the next.
        if (trial % 7 == 0)
            for (auto &b : pixels)
                b = uint8_t(b | 0xFE); // 254 and 255 only
        uint32_t a1 = 0, a2 = 0;
        for (int32_t j = 0; j < 4; j++) {
            a1 |= uint32_t(random() % 129) << (8 * j);
            a2 |= uint32_t(random() % 129) << (8 * j);
        }
        uint32_t classes[16];
        const uint32_t sum = vision1_class_4px(pixels.data(), a1, a2, classes, kStride);
        uint32_t expectedSum = 0;
        for (int32_t k = 0; k < 16; k++) {
            int32_t c, r;
            ring_offset(k, c, r);
            uint32_t expected = 0;
            for (int32_t j = 0; j < 4; j++) {
                const int half = pixels[size_t(r * kStride + c + j)] / 2;
                // A bit is set once half the pixel plus the addend reaches 128. A pixel of 200
                // halves to 100, so an addend of 28 sets the bit and 27 does not. The first addend
                // controls 0x10 and the second 0x01.
                const uint32_t bits = (half + lane(a1, j) >= 128 ? 0x10u : 0u) |
                                      (half + lane(a2, j) >= 128 ? 0x01u : 0u);
                expected |= bits << (8 * j);
            }
            ASSERT_EQ(classes[k], expected) << "trial " << trial << " position " << k;
            // The returned sum leaves out position 15. Fifteen classes of 0x11 make exactly 0xFF
            // in a lane; a sixteenth would carry into its neighbour.
            if (k < 15)
                expectedSum += expected;
        }
        ASSERT_EQ(sum, expectedSum);
    }
}

TEST(Vision1RingClass, SaturatedRingsAndZeroAddends)
{
    std::vector<uint8_t> bright(size_t(kStride) * 5, 254);
    bright[3] = 255;
    uint32_t classes[16];
    // 254 and 255 both halve to 127, so an addend of 1 just reaches 128 everywhere, while 0 below
    // reaches it nowhere.
    EXPECT_EQ(vision1_class_4px(bright.data(), 0x01010101u, 0x01010101u, classes, kStride),
              0xFFFFFFFFu);
    for (uint32_t c : classes)
        EXPECT_EQ(c, 0x11111111u);
    EXPECT_EQ(vision1_class_4px(bright.data(), 0, 0, classes, kStride), 0u);
    for (uint32_t c : classes)
        EXPECT_EQ(c, 0u);
}

TEST(Vision1RingClass, LongestRunWrapsAndAFullRingCountsDouble)
{
    // Positions 14, 15, 0, 1, 2 form one run of 5 across the end of the ring. In the second case
    // the run of 6 from 6 to 11 wins over it. All 16 matching give 32, while 15 give plain 15.
    struct Case {
        std::vector<int32_t> matching;
        int32_t shift;
        int32_t expected;
    } cases[] = {
        {{14, 15, 0, 1, 2}, 0, 5},
        {{14, 15, 0, 1, 2, 6, 7, 8, 9, 10, 11}, 8, 6},
        {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, 24, 32},
        {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}, 16, 15},
        {{}, 0, 0},
        {{3}, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "shift " << c.shift << " expected " << c.expected);
        uint32_t classes[16];
        for (uint32_t &w : classes)
            w = 0x10101010u; // every lane "not darker, not brighter"
        for (int32_t k : c.matching)
            classes[k] = (classes[k] & ~(0xFFu << c.shift)) | (0x11u << c.shift);
        EXPECT_EQ(max_chain_length_4px(0x11u << c.shift, classes, c.shift), c.expected);
    }
}

TEST(Vision1RingClass, CornerAddendsMatchTheHalvedMargins)
{
    for (int32_t centre = 0; centre < 256; centre++) {
        SCOPED_TRACE(centre);
        uint32_t notDarker, brighter;
        vision1_corner_addends(uint32_t(centre) * 0x01010101u, &notDarker, &brighter);
        for (int32_t p = 0; p < 256; p++) {
            const uint32_t cls =
                vision1_classify_word(uint32_t(p) * 0x01010101u, notDarker, brighter);
            // The comparison is made on halves with a margin of 10. For a centre of 100, pixels up
            // to 79 are darker and pixels from 122 are brighter. Near the ends of the range there
            // is no room for the margin and the class cannot occur.
            const bool darker = centre > 21 && p / 2 < centre / 2 - 10;
            const bool isBrighter = centre < 235 && p / 2 > centre / 2 + 10;
            ASSERT_EQ(cls, (darker ? 0u : 0x10101010u) | (isBrighter ? 0x01010101u : 0u)) << p;
        }
    }
    // Mixed lanes are independent of each other.
    uint32_t notDarker, brighter;
    vision1_corner_addends(0x00FF16EBu, &notDarker, &brighter);
    // From the low byte up the centres are 235, 22, 255 and 0. For 235 the darker limit is 117 -
    // 10 = 107 and the addend 128 - 107 = 21, or 0x15; a centre of 0 gets 128, so every pixel
    // counts as not darker.
    EXPECT_EQ(notDarker, 0x800B7F15u);
    // For 22 brightness starts at 11 + 10 + 1 = 22, giving 128 - 22 = 106, or 0x6A. Centres 235
    // and 255 get 0, which no half can lift to 128.
    EXPECT_EQ(brighter, 0x75006A00u);
}

TEST(Vision1Sad, SumsTheFortyNineDifferences)
{
    std::mt19937 random(5);
    std::vector<uint8_t> picture(20 * 10);
    for (auto &b : picture)
        b = uint8_t(random());
    int32_t patch[49];
    const uint8_t *window = picture.data() + 2 * 20 + 3;
    for (int32_t r = 0; r < 7; r++)
        for (int32_t c = 0; c < 7; c++)
            patch[7 * r + c] = window[r * 20 + c];
    // 13 is the step from the end of one 7-pixel row to the start of the next in a picture 20
    // wide.
    EXPECT_EQ(vision1_sad_7x7(window, patch, 13), 0);
    patch[7 * 6 + 6] += 40;
    EXPECT_EQ(vision1_sad_7x7(window, patch, 13), 40);
    // Patch entries are wider than a byte, so a difference beyond 255 counts in full: 40 + 300 =
    // 340, with opposite signs not cancelling.
    patch[0] -= 300;
    EXPECT_EQ(vision1_sad_7x7(window, patch, 13), 340);
}

TEST(Vision1ReducedPictures, SizedFromTheFedPictureAndExchangedByPointer)
{
    Vision1TrackerEngine engine{};
    std::vector<uint8_t> fed(320 * 240);
    for (size_t i = 0; i < fed.size(); i++)
        fed[i] = uint8_t(i * 7);
    engine.picture.format = 1;
    engine.picture.width = 320;
    engine.picture.height = 240;
    engine.picture.pixels = fed.data();
    ASSERT_EQ(vision1_init_reduced_pictures(&engine), 1);
    EXPECT_EQ(engine.currentHalf.width, 160);
    EXPECT_EQ(engine.previousHalf.height, 120);
    EXPECT_EQ(engine.currentHalf.vStride, 80);
    EXPECT_EQ(engine.currentFull.lumaStride, 320);
    EXPECT_EQ(engine.previousFull.pixels[320 * 240 - 1], 0);
    vision1_reduce_pictures(&engine);
    EXPECT_EQ(engine.currentFull.pixels[1000], fed[1000]);
    EXPECT_EQ(engine.currentHalf.pixels[0], (fed[0] + fed[1] + fed[320] + fed[321]) >> 2);
    // Kept from before the switch to show that the previous pictures take over these very buffers
    // instead of a copy.
    uint8_t *full = engine.currentFull.pixels, *half = engine.currentHalf.pixels;
    vision1_switch_pointers(&engine);
    EXPECT_EQ(engine.previousFull.pixels, full);
    EXPECT_EQ(engine.previousHalf.pixels, half);
    vision1_free_reduced_pictures(&engine);
    EXPECT_EQ(engine.currentFull.pixels, nullptr);
    EXPECT_EQ(engine.previousHalf.pixels, nullptr);
    // Runs on pointers that are already null; releasing twice has to be accepted.
    vision1_free_reduced_pictures(&engine);
}

} // namespace
