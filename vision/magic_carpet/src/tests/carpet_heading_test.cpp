/*
 * Checks how recognised squares become a carpet heading. The estimation takes a square's edge
 * angle, corners and map row, and uses the attitude's psi to choose among quarter turns; the
 * harmonising step then drops patterns that disagree with the others in distance, size or heading.
 * HeadingBench loads a real map and plants squares straight into the internal pattern array, so no
 * picture is needed. HarmonyBench goes one step further and writes the estimation's results by
 * hand. The last test covers the angle, sorting and matrix helpers.
 */
#include "magic_carpet/src/magic_carpet_position.h"

#include <gtest/gtest.h>

#include <cmath>

#include "carpet_support.h"
#include "magic_carpet/src/magic_carpet_config.h"

namespace
{

constexpr float kPi = 3.1415927f;
constexpr float kHalfPi = 1.5707964f;
constexpr float kDegree = kPi / 180.0f;

// Rows: 0 with four positions, 1 with none, 2 with one; 3 and 4 one position each, 1000 apart.
const char *kHeadingMap = "nord 90\nc0\tc1\tc2\tc3\tnb\tp0x\tp0y\tp1x\tp1y\n"
                          "0\t1\t2\t3\t4\t0\t0\t100\t0\t200\t0\t300\t0\n"
                          "0\t2\t1\t3\t0\t0\t0\t0\t0\t0\t0\t0\t0\n"
                          "0\t0\t1\t1\t1\t5\t5\t0\t0\t0\t0\t0\t0\n"
                          "1\t1\t2\t2\t1\t0\t0\t0\t0\t0\t0\t0\t0\n"
                          "1\t1\t3\t3\t1\t1000\t0\t0\t0\t0\t0\t0\t0\n";

struct HeadingBench : CarpetBench {
    HeadingBench() : CarpetBench(320, 240, kHeadingMap)
    {
        // Keeps what the initialisation prints out of the test log; the capture must be ended
        // before another one starts.
        testing::internal::CaptureStdout();
        VIS2_magic_carpet_internal_init(&engine);
        testing::internal::GetCapturedStdout();
    }
    // A recognised square at `centre` (corners clockwise from `first`) of map row `row`.
    DetectedPattern &square(int32_t k, int32_t row, float edge, Vect2f centre, int32_t first = 0)
    {
        DetectedPattern &p = internal().patterns[k];
        const Vect2f corners[4] = {{-10, -10}, {10, -10}, {10, 10}, {-10, 10}};
        for (int32_t j = 0; j < 4; ++j) {
            // The up-left corner lands in slot `first`: with first = 3, slot 3 takes corners[4 %
            // 4] = corners[0]. Adding 4 keeps the index from going negative.
            const Vect2f &c = corners[(j + 4 - first) % 4];
            p.corner[j] = {centre.x + c.x, centre.y + c.y};
        }
        p.center = centre;
        p.mapRow = uint16_t(row);
        p.headingCandidate[0] = edge;
        return p;
    }
    DetectedPattern &estimate(int32_t k, float psi)
    {
        engine.attitude.angles[2] = psi;
        // The estimation works on the pattern at index count, so count must name the planted
        // square before the call.
        internal().count = k;
        VIS2_relative_carpet_psi_estimation(&engine);
        return internal().patterns[k];
    }
};

TEST(CarpetHeading, CandidatesNearTheReferenceHeading)
{
    // Row 0 allows four quarter turns. With psi 0.1 the nearest candidate is 0.05 in both cases:
    // the edge itself in the first, one quarter turn on from the edge in the second, hence index
    // 1.
    struct Case {
        float edge;
        int32_t index, cornerRotation;
    } cases[] = {{0.05f, 0, 0}, {0.05f - kHalfPi, 1, 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.index);
        HeadingBench bench;
        bench.square(0, 0, c.edge, {50, 50});
        const DetectedPattern &p = bench.estimate(0, 0.1f);
        EXPECT_EQ(p.headingValid, 1);
        EXPECT_EQ(p.positionIndex, c.index);
        EXPECT_EQ(p.cornerRotation, c.cornerRotation);
        // Half a turn stays at 0.05 + pi, beyond pi, while three quarters are given as one quarter
        // back. In the second case the list is shifted by one place.
        const float expected[4] = {0.05f, 0.05f + kHalfPi, 0.05f + kPi, 0.05f - kHalfPi};
        for (int32_t i = 0; i < 4; ++i)
            EXPECT_NEAR(p.headingCandidate[(i + c.index) % 4], expected[i], 1e-5f) << i;
    }
}

TEST(CarpetHeading, RotationMinusReferenceCornerTakenModulo4)
{
    // Reference corner 3 with rotation 0: one quarter turn back, never three forward; a row
    // without positions keeps that base as its only candidate.
    HeadingBench bench;
    bench.square(0, 1, 0.05f, {50, 50}, 3);
    const DetectedPattern &p = bench.estimate(0, 0.1f);
    EXPECT_NEAR(p.headingCandidate[0], 0.05f - kHalfPi, 1e-5f);
    EXPECT_EQ(p.positionIndex, -1);
    // This equals rotation minus positionIndex modulo 4: 0 - (-1) = 1.
    EXPECT_EQ(p.cornerRotation, 1);
}

TEST(CarpetHeading, RowWithoutPositionsGetsNoIndex)
{
    HeadingBench bench;
    DetectedPattern &p = bench.square(0, 1, 0.05f, {50, 50});
    // A leftover index shows that the estimation overwrites it with -1; the rotation of 2 then
    // gives 2 - (-1) = 3.
    p.positionIndex = 2;
    p.rotation = 2;
    bench.estimate(0, 0.1f);
    EXPECT_EQ(p.positionIndex, -1);
    EXPECT_EQ(p.cornerRotation, 3);
}

TEST(CarpetHeading, OnePositionAlwaysIndexZero)
{
    // The quarter turns of 0.3 are about 0.3, 1.87, -2.84 and -1.27, and each psi here lies
    // nearest to a different one. The index must stay 0 all the same, as row 2 has a single
    // position.
    for (float psi : {0.0f, 1.6f, 3.0f, -2.0f}) {
        SCOPED_TRACE(psi);
        HeadingBench bench;
        bench.square(0, 2, 0.3f, {50, 50});
        EXPECT_EQ(bench.estimate(0, psi).positionIndex, 0);
    }
}

TEST(CarpetHeading, TurnedTileReferenceCornerByEdgeAngle)
{
    // A diamond: top, right, bottom, left; two corners lie up-left of the centre.
    struct Case {
        // A positive edge angle takes the left corner, slot 3, which means one quarter turn back;
        // a negative one takes the top corner, slot 0, and keeps the angle.
        float edge, base;
    } cases[] = {{0.3f, 0.3f - kHalfPi}, {-0.3f, -0.3f}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.edge);
        HeadingBench bench;
        DetectedPattern &p = bench.square(0, 2, c.edge, {50, 50});
        const Vect2f diamond[4] = {{50, 40}, {60, 50}, {50, 60}, {40, 50}};
        for (int32_t j = 0; j < 4; ++j)
            p.corner[j] = diamond[j];
        bench.estimate(0, 0.1f);
        EXPECT_NEAR(p.headingCandidate[0], c.base, 1e-5f);
    }
}

TEST(CarpetHeading, NoCornerUpLeftMeansNoHeading)
{
    HeadingBench bench;
    DetectedPattern &p = bench.square(0, 2, 0.3f, {50, 50});
    // The corners stay around (50, 50), so seen from the new centre they all lie down and to the
    // right.
    p.center = {0, 0};
    bench.estimate(0, 0.1f);
    EXPECT_EQ(p.headingValid, 0);
    // 1000 lies far outside the range of angles and marks a candidate that holds no heading.
    EXPECT_EQ(p.headingCandidate[0], 1000.0f);
}

// Two or three patterns of size 30 whose map positions lie 1000 units apart.
struct HarmonyBench : HeadingBench {
    // Stands in for square detection and estimation. Call it with k = 0, 1, 2 in turn, since count
    // is set to k + 1.
    void pattern(int32_t k, int32_t row, float heading, Vect2f centre)
    {
        DetectedPattern &p = square(k, row, 0.0f, centre);
        p.positionIndex = 0;
        p.headingValid = 1;
        p.headingCandidate[0] = heading;
        internal().patternSizes[k] = 30.0f;
        engine.detectedId[k] = row;
        internal().count = k + 1;
    }
    int32_t harmonise() { return VIS2_harmonize_carpet_detection(&engine); }
};

TEST(CarpetHarmony, PixelDistanceMustFitTheMapDistance)
{
    // Expected 176 pixels; 132 to 220 accepted.
    struct Case {
        float apart;
        int32_t kept;
    } cases[] = {{40, 0}, {131, 0}, {176, 2}, {220, 2}, {222, 0}};
    // A tile side is 170 map units, so at 30 pixels per tile 1000 units span 30 x 1000 / 170 = 176
    // pixels, with a quarter allowed either way. If the only two patterns disagree, neither is
    // kept.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.apart);
        HarmonyBench bench;
        bench.pattern(0, 3, 0.2f, {20, 100});
        bench.pattern(1, 4, 0.2f, {20 + c.apart, 100});
        EXPECT_EQ(bench.harmonise(), c.kept);
    }
}

TEST(CarpetHarmony, HeadingFortyDegreesOffIsDropped)
{
    HarmonyBench bench;
    bench.pattern(0, 3, 0.2f, {20, 100});
    bench.pattern(1, 4, 0.2f, {196, 100});
    bench.pattern(2, 2, 0.2f + 40.0f * kDegree, {100, 200});
    EXPECT_EQ(bench.harmonise(), 2);
    // A dropped pattern keeps its slot and loses its id, so the ids of the others do not move up.
    EXPECT_EQ(bench.engine.detectedId[2], MC_NO_PATTERN_ID);
    EXPECT_EQ(bench.engine.detectedId[0], 3);
}

TEST(CarpetHarmony, SmallOrHeadinglessPatternsRejected)
{
    {
        HarmonyBench bench;
        bench.pattern(0, 3, 0.2f, {20, 100});
        bench.pattern(1, 4, 0.2f, {196, 100});
        // One pattern lacks a valid heading and the other a position index; either is enough to be
        // rejected.
        bench.internal().patterns[0].headingValid = 0;
        bench.internal().patterns[1].positionIndex = -1;
        EXPECT_EQ(bench.harmonise(), 0);
    }
    {
        HarmonyBench bench;
        bench.pattern(0, 3, 0.2f, {20, 100});
        bench.pattern(1, 4, 0.2f, {196, 100});
        bench.pattern(2, 2, 0.2f, {100, 200});
        bench.internal().patternSizes[2] = 22.0f; // below 0.75 x 30
        EXPECT_EQ(bench.harmonise(), 2);
        EXPECT_EQ(bench.engine.detectedId[2], MC_NO_PATTERN_ID);
    }
}

TEST(CarpetGeometry, WrapSortOrdersAndRotation)
{
    struct Case {
        float in, out;
    } cases[] = {{0.5f, 0.5f}, {1.5f * kPi, -0.5f * kPi}, {-1.5f * kPi, 0.5f * kPi}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        float angle = c.in;
        // Input and output are the same variable, so the wrap must also work in place.
        VIS2_wrapToPi(&angle, &angle);
        EXPECT_NEAR(angle, c.out, 1e-5f);
    }
    // Differences under a thousandth count as equal, so 1.0004 and 1.0 tie while 0.9 sorts first.
    const float a = 1.0004f, b = 1.0f, d = 0.9f;
    EXPECT_EQ(compareMilli(&a, &b), 0);
    EXPECT_LT(compareMilli(&d, &b), 0);
    const int32_t i = 3, j = 5;
    EXPECT_EQ(compareInt(&i, &j), -2);

    Matrix33f r;
    carpetRotation(&r, 0.0f, 0.0f, 0.0f);
    // Zero angles do not give the identity: y and z change sign, a half turn about x.
    const float level[9] = {1, 0, 0, 0, -1, 0, 0, 0, -1};
    for (int32_t k = 0; k < 9; ++k)
        EXPECT_EQ(r.m[k], level[k]) << k;
    Matrix33f inverse, product;
    carpetRotation(&r, 0.1f, -0.2f, 0.7f);
    matrix33Inverse(&inverse, &r);
    VIS2_Matrix33f_Multiply(&product, &r, &inverse);
    for (int32_t k = 0; k < 9; ++k)
        EXPECT_NEAR(product.m[k], Matrix33f_IDENTITY.m[k], 1e-5f) << k;
}

} // namespace
