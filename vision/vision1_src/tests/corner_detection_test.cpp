/*
 * Checks corner detection from single pixels up to whole frames, and the row segments that
 * describe the search areas. The packed four-pixel tests are compared with slow reference
 * functions that mark each ring pixel as darker, brighter or neither and measure the longest
 * circular run. The band tests drive vision1_blockline_corner_search: band 0 starts a frame with a
 * new label and an empty list, and band 8 builds the row index. A label map byte is 0 while not
 * evaluated, the frame label for a corner and its negative for none.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "corner_gang_support.h"
#include "vision1_src/Corner/corner_detection.h"
#include "vision1_src/Corner/corner_segments.h"

namespace
{

// Ring of the single-pixel test, starting at (x + 2, y + 1).
const int kRing[16][2] = {{2, 1},   {2, 2},   {1, 2},   {0, 2},  {-1, 2}, {-2, 2}, {-2, 1}, {-2, 0},
                          {-2, -1}, {-2, -2}, {-1, -2}, {0, -2}, {1, -2}, {2, -2}, {2, -1}, {2, 0}};

// p.pixels points into bytes. Returning a Luma by value keeps that pointer right, since moving a
// vector keeps its buffer; a plain copy would still point at the buffer of its source.
struct Luma {
    int32_t w, h;
    std::vector<uint8_t> bytes;
    Vision1Picture p{};
    Luma(int32_t width, int32_t height, uint8_t value = 100)
        : w(width), h(height), bytes(size_t(width) * size_t(height), value)
    {
        p.width = w;
        p.height = h;
        p.pixels = bytes.data();
    }
    uint8_t &at(int32_t x, int32_t y) { return bytes[size_t(y * w + x)]; }
};

// Centre (8, 8) of value `centre` with the ring pixels `first` .. `first + n - 1` (mod 16)
// set to `value`.
Luma ring_picture(int32_t first, int32_t n, uint8_t value, uint8_t centre = 100)
{
    // The whole picture has the centre's value, so ring pixels outside the run count as neither
    // darker nor brighter. The ring index wraps: first = 12 with n = 9 covers positions 12 to 15
    // and 0 to 4.
    Luma l(16, 16, centre);
    for (int32_t k = 0; k < n; k++) {
        const int *o = kRing[(first + k) % 16];
        l.at(8 + o[0], 8 + o[1]) = value;
    }
    return l;
}

// Per-pixel reference of the packed tests: marks from halved values with the saturations.
struct Marks {
    int8_t m[16];
};
Marks halved_marks(const uint8_t *centre, int32_t stride)
{
    Marks out{};
    const int c = *centre;
    for (int k = 0; k < 16; k++) {
        const int p = centre[kRing[k][1] * stride + kRing[k][0]];
        // Halving makes the threshold slightly uneven: for c = 100 a pixel is darker from 79 down
        // and brighter from 122 up, so 120 and 121 are neither. At c = 21 the lower limit is 0 and
        // at c = 235 the upper one is 127, the largest half of a byte, so no pixel could pass
        // there anyway.
        const bool darker = c > 21 && p / 2 < c / 2 - 10;
        const bool brighter = c < 235 && p / 2 > c / 2 + 10;
        out.m[k] = darker ? -1 : (brighter ? 1 : 0);
    }
    return out;
}
int longest(const Marks &marks, int mark)
{
    int best = 0;
    for (int start = 0; start < 16; start++) {
        int n = 0;
        while (n < 16 && marks.m[(start + n) % 16] == mark)
            n++;
        best = n > best ? n : best;
    }
    return best;
}
bool reference_4px(const uint8_t *centre, int32_t stride)
{
    const Marks marks = halved_marks(centre, stride);
    int d = 0, b = 0;
    for (int8_t m : marks.m) {
        d += m < 0;
        b += m > 0;
    }
    // A run of nine needs nine marks of one kind, and 16 pixels cannot hold nine of both, so at
    // most one kind is left to measure.
    if (d <= 8 && b <= 8)
        return false;
    const int run = longest(marks, b > 8 ? 1 : -1);
    return run >= 9 && run <= 13;
}
// The list variant counts positions 0..14 of the clockwise ring from the top-left pixel:
// that ring misses (x - 2, y - 1), which is position 8 of kRing.
bool reference_4px_array(const uint8_t *centre, int32_t stride)
{
    const Marks marks = halved_marks(centre, stride);
    int notDarker = 0, brighter = 0;
    for (int k = 0; k < 16; k++) {
        if (k == 8)
            continue;
        notDarker += marks.m[k] >= 0;
        brighter += marks.m[k] > 0;
    }
    // True when neither kind reaches 8 of the 15 counted positions. Eight is enough here because a
    // run of nine through the skipped position 8 still counts eight; the run itself is then
    // measured over all 16.
    if (brighter <= 7 && notDarker >= 8)
        return false;
    const int run = longest(marks, brighter >= 8 ? 1 : -1);
    return run >= 9 && run <= 13;
}

TEST(Vision1CornerTest, RunsOfNineToThirteenMakeACorner)
{
    // Lengths 9 and 13 are the accepted limits, 8 and 14 lie just outside, and a full ring is no
    // corner. The value 120 fails because it differs from the centre by exactly 20, which is not
    // enough.
    struct Case {
        int32_t first, n;
        uint8_t value;
        bool corner;
    } cases[] = {{0, 10, 200, true}, {3, 14, 200, false}, {5, 8, 200, false},  {12, 9, 200, true},
                 {0, 13, 10, true},  {0, 9, 120, false},  {0, 16, 200, false}, {2, 12, 0, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << " + " << c.n << " of " << int(c.value));
        Luma l = ring_picture(c.first, c.n, c.value);
        EXPECT_EQ(vision1_is_corner(&l.p, 8, 8), c.corner ? 1 : 0);
        uint8_t out[4];
        vision1_is_corner_4px(&l.p, 8, 8, out, 5);
        // Only the first of the four results has its centre at (8, 8). A non-corner is stored as
        // the negated label in a byte, 256 - 5 = 251.
        EXPECT_EQ(out[0], c.corner ? 5 : 251);
    }
}

TEST(Vision1CornerTest, DarkCentreHasNoDarkerRingPixels)
{
    Luma l = ring_picture(0, 10, 0, 10);
    EXPECT_EQ(vision1_is_corner(&l.p, 8, 8), 0); // 0 is not below 10 - 20
    uint8_t out[4];
    vision1_is_corner_4px(&l.p, 8, 8, out, 3);
    EXPECT_EQ(out[0], 253);
    Luma bright = ring_picture(0, 10, 255, 236);
    vision1_is_corner_4px(&bright.p, 8, 8, out, 3);
    EXPECT_EQ(out[0], 253);
}

TEST(Vision1CornerTest, PackedTestsEqualThePerPixelReference)
{
    std::mt19937 random(3);
    for (int32_t width : {40, 24, 40, 36}) { // a changed width must not keep old ring steps
        SCOPED_TRACE(width);
        for (int trial = 0; trial < 300; trial++) {
            Luma l(width, 5);
            const int base = int(random() % 256);
            for (auto &b : l.bytes) {
                const int v =
                    random() % 3 == 0 ? int(random() % 256) : base + int(random() % 60) - 30;
                b = uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
            }
            // With five rows only row 2 has whole rings. The group at x covers x to x + 3 and its
            // rings reach x + 5, hence the bound x + 6 <= width.
            for (int32_t x = 2; x + 6 <= width; x += 4) {
                uint8_t out[4];
                vision1_is_corner_4px(&l.p, x, 2, out, 9);
                for (int i = 0; i < 4; i++)
                    ASSERT_EQ(out[i] == 9, reference_4px(&l.at(x + i, 2), width))
                        << "trial " << trial << " x " << x + i;
            }
        }
    }
}

TEST(Vision1CornerTest, ListVariantEqualsItsReferenceAndAppendsInScanOrder)
{
    CornerGangFixture f(64, 20);
    std::mt19937 random(8);
    Vision1CornerGangState *s = f.state();
    int expected = 0;
    for (int trial = 0; trial < 200; trial++) {
        for (int32_t i = 0; i < 32 * 10; i++)
            f.engine.currentHalf.pixels[i] = uint8_t(random() % 4 == 0 ? random() : 120);
        // The list variant appends, so each trial empties the list first; expected then runs on
        // over the groups of the row and checks the order as well as the count.
        s->cornerCount = 0;
        expected = 0;
        for (int32_t x = 2; x + 6 <= 32; x += 4) {
            uint8_t out[4];
            vision1_is_corner_4px_array(s, x, 4, out, 7);
            for (int i = 0; i < 4; i++) {
                const bool corner = reference_4px_array(&f.half(x + i, 4), 32);
                ASSERT_EQ(out[i], corner ? 7 : 249) << trial << " " << x + i;
                if (corner) {
                    ASSERT_EQ(s->corners[expected].x, x + i);
                    ASSERT_EQ(s->corners[expected].y, 4);
                    expected++;
                }
            }
        }
        ASSERT_EQ(s->cornerCount, expected);
    }
}

TEST(Vision1CornerBands, FrameLabelRunsFromOneTo127AndWraps)
{
    CornerGangFixture f(32, 32);
    EXPECT_EQ(f.state()->frameLabel, 1);
    vision1_blockline_corner_search(&f.engine, &f.gang, 0);
    EXPECT_EQ(f.state()->frameLabel, 2);
    EXPECT_EQ(f.label(2, 2), 256 - 2);
    // 2 + 125 = 127, the highest label. Staying at or below 127 keeps labels apart from the
    // negated ones, 129 to 255, and skipping 0 leaves that value for pixels not evaluated.
    for (int frame = 0; frame < 125; frame++)
        vision1_blockline_corner_search(&f.engine, &f.gang, 0);
    EXPECT_EQ(f.state()->frameLabel, 127);
    vision1_blockline_corner_search(&f.engine, &f.gang, 0);
    EXPECT_EQ(f.state()->frameLabel, 1);
    for (int frame = 0; frame < 126; frame++)
        vision1_blockline_corner_search(&f.engine, &f.gang, 0);
    EXPECT_EQ(f.state()->frameLabel, 127); // 127 frames after the label 127 before
}

TEST(Vision1CornerBands, RowIndexOfCornersOnRowsThreeAndSeven)
{
    CornerGangFixture f(176, 144, 80); // flat: the bands themselves find nothing
    Vision1CornerGangState *s = f.state();
    const Vect2i corners[5] = {{10, 3}, {20, 3}, {30, 3}, {5, 7}, {9, 7}};
    for (int k = 0; k < 5; k++)
        s->corners[k] = corners[k];
    s->cornerCount = 5;
    vision1_blockline_corner_search(&f.engine, &f.gang, 8);
    EXPECT_EQ(s->cornerCount, 5);
    for (int r = 0; r < 72; r++) {
        SCOPED_TRACE(r);
        // rowFirst[r] is the index of the first corner with y >= r, rowLast[r] that of the last
        // one with y <= r. An empty row therefore has first = last + 1, and a loop from first to
        // last does nothing: rows 4 to 6 give 3 and 2, rows after 7 give 5 and 4.
        int first = 5, last = 4;
        if (r <= 3)
            first = 0;
        if (r <= 2)
            last = -1;
        if (r == 3)
            last = 2;
        if (r >= 4 && r <= 6) {
            first = 3;
            last = 2;
        }
        if (r == 7) {
            first = 3;
            last = 4;
        }
        EXPECT_EQ(s->rowFirst[r], first);
        EXPECT_EQ(s->rowLast[r], last);
    }
    // Band 0 empties the list; a band 8 without corners leaves the index as it was.
    vision1_blockline_corner_search(&f.engine, &f.gang, 0);
    EXPECT_EQ(s->cornerCount, 0);
    vision1_blockline_corner_search(&f.engine, &f.gang, 8);
    EXPECT_EQ(s->rowFirst[7], 3);
    EXPECT_EQ(s->rowLast[71], 4);
}

// Every band of one frame over a noise picture of the camera's size, in buffers of exactly
// the picture's size (the address sanitizer sees any read or write past them).
TEST(Vision1CornerBands, CameraSizedFrameStaysInsideTheHalfPictureAndKeepsTheFirstThousand)
{
    CornerGangFixture f(160, 120);
    // Bright 3 x 3 half-resolution blocks every 5 half pixels: eight corners each.
    for (int32_t y = 0; y < 120; y++)
        for (int32_t x = 0; x < 160; x++)
            f.fed[size_t(y * 160 + x)] = (x / 2) % 5 < 3 && (y / 2) % 5 < 3 ? 230 : 20;
    vision1_reduce_pictures(&f.engine);
    Vision1CornerGangState *s = f.state();
    for (int32_t b = 0; b <= 8; b++)
        vision1_blockline_corner_search(&f.engine, &f.gang, b);

    std::vector<Vect2i> expected;
    for (int32_t y = 2; y <= 57; y++)
        for (int32_t x = 2; x + 6 <= 80; x += 4)
            for (int i = 0; i < 4; i++)
                if (reference_4px_array(&f.half(x + i, y), 80))
                    expected.push_back({x + i, y});
    ASSERT_GT(expected.size(), 1000u);
    ASSERT_EQ(s->cornerCount, 1000);
    for (int k = 0; k < 1000; k++) {
        ASSERT_EQ(s->corners[k].x, expected[size_t(k)].x) << k;
        ASSERT_EQ(s->corners[k].y, expected[size_t(k)].y) << k;
    }
    // (2, 57) is the bottom right pixel of a bright block and has 11 dark ring pixels in a row, so
    // it is a corner. The list is already full before row 57, which shows that labels are still
    // written after the cap.
    EXPECT_EQ(f.label(2, 57) == s->frameLabel, reference_4px_array(&f.half(2, 57), 80));
    EXPECT_EQ(f.label(2, 58), 0); // never searched
    EXPECT_EQ(s->rowLast[59], 999);
}

TEST(Vision1CornerBands, LazyWindowEvaluatesOnlyUnmarkedPixels)
{
    CornerGangFixture f(64, 48);
    std::mt19937 random(6);
    for (int32_t i = 0; i < 32 * 24; i++)
        f.engine.currentHalf.pixels[i] = uint8_t(random() % 2 ? 230 : 20);
    Vision1CornerGangState *s = f.state();
    s->frameLabel = 9;
    f.label(10, 10) = 9;   // already evaluated as a corner
    f.label(11, 10) = 247; // already evaluated as none
    Vision1CornerTracker t{};
    // Full-resolution centre and radius are halved: (22, 20) with radius 6 searches (11, 10) plus
    // and minus 3, ends included, so x 8 to 14 and y 7 to 13.
    t.head.position[0] = {22, 20};
    t.radius = 6;
    vision1_update_corner_search(s, &t);
    for (int32_t y = 7; y <= 13; y++)
        for (int32_t x = 8; x <= 14; x++) {
            SCOPED_TRACE(testing::Message() << x << "," << y);
            // The planted marks need not agree with the noise, so they are left out here and
            // checked below for being kept.
            if ((x == 10 || x == 11) && y == 10)
                continue;
            EXPECT_EQ(f.label(x, y), vision1_is_corner(&f.engine.currentHalf, x, y) ? 9 : 247);
        }
    EXPECT_EQ(f.label(10, 10), 9);
    EXPECT_EQ(f.label(11, 10), 247);
    EXPECT_EQ(f.label(15, 10), 0);
    EXPECT_EQ(f.label(10, 14), 0);
}

using Segments = std::vector<std::pair<int32_t, int32_t>>;

Segments fuse(Segments list, Vision1Segment s)
{
    Vision1Segment row[VISION1_SEGMENTS_PER_ROW];
    for (size_t k = 0; k < list.size(); k++)
        row[k] = {list[k].first, list[k].second};
    const int32_t n = vision1_fuse_segment_with_list(row, s, int32_t(list.size()));
    Segments out;
    for (int32_t k = 0; k < n; k++)
        out.push_back({row[k].start, row[k].end});
    return out;
}

TEST(Vision1Segments, RelationCodes)
{
    // The code tells where b lies relative to a: 1 before, 2 after, 3 over its end, 4 over its
    // start, 5 inside or equal, 6 covering it. Touching is not overlap, so 21-30 is still after
    // 10-20. An equal end with an earlier start counts as covering.
    const Vision1Segment a{10, 20};
    struct Case {
        Vision1Segment b;
        int32_t code;
    } cases[] = {{{21, 30}, 2}, {{0, 9}, 1},  {{15, 25}, 3}, {{12, 18}, 5},
                 {{10, 20}, 5}, {{5, 15}, 4}, {{5, 25}, 6},  {{5, 20}, 6}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.b.start << "-" << c.b.end);
        EXPECT_EQ(vision1_fuse_image_segments(a, c.b), c.code);
    }
}

TEST(Vision1Segments, FusedListsStaySortedDisjointAndAtMostFiveLong)
{
    // With five segments stored, a separate new one joins the neighbour across the smaller gap:
    // 13-16 lies 2 after 11 and 4 before 20, so it extends 10-11, while 15-18 lies 4 and 2 away
    // and extends 20-21 to the left.
    struct Case {
        Segments list;
        Vision1Segment s;
        Segments expected;
    } cases[] = {
        {{}, {3, 4}, {{3, 4}}},
        {{{0, 5}, {12, 30}}, {10, 20}, {{0, 5}, {10, 30}}},
        {{{0, 5}, {12, 30}}, {40, 50}, {{0, 5}, {12, 30}, {40, 50}}},
        {{{0, 5}, {12, 30}}, {25, 35}, {{0, 5}, {12, 35}}},
        {{{0, 5}, {12, 30}}, {3, 40}, {{0, 40}}},
        {{{0, 5}, {12, 30}}, {7, 9}, {{0, 5}, {7, 9}, {12, 30}}},
        {{{10, 20}}, {0, 5}, {{0, 5}, {10, 20}}},
        {{{0, 1}, {10, 11}, {20, 21}, {30, 31}, {40, 41}},
         {50, 51},
         {{0, 1}, {10, 11}, {20, 21}, {30, 31}, {40, 51}}},
        {{{0, 1}, {10, 11}, {20, 21}, {30, 31}, {40, 41}},
         {13, 16},
         {{0, 1}, {10, 16}, {20, 21}, {30, 31}, {40, 41}}},
        {{{0, 1}, {10, 11}, {20, 21}, {30, 31}, {40, 41}},
         {15, 18},
         {{0, 1}, {10, 11}, {15, 21}, {30, 31}, {40, 41}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.s.start << "-" << c.s.end << " into " << c.list.size());
        EXPECT_EQ(fuse(c.list, c.s), c.expected);
    }
}

TEST(Vision1Segments, SearchAreasOfTheGridAndAnEmptiedCornerList)
{
    CornerGangFixture f(176, 144);
    Vision1CornerGangState *s = f.state();
    s->cornerCount = 12;
    vision1_lr_corner_area(&f.gang);
    EXPECT_EQ(s->cornerCount, 0);
    // Row 10 lies in the windows of grid row 0 only: five windows of radius 27 that overlap
    // into one segment.
    ASSERT_EQ(s->segmentCounts[10], 1);
    // The outer windows reach past the picture and are cut so that a ring of radius 2 fits into
    // the 88 columns: 2 on the left and 88 - 3 = 85 on the right.
    EXPECT_EQ(s->segments[10 * 5].start, 2);
    EXPECT_EQ(s->segments[10 * 5].end, 85);
    for (int32_t r = 0; r < 72; r++)
        for (int32_t k = 0; k + 1 < s->segmentCounts[r]; k++)
            EXPECT_LT(s->segments[r * 5 + k].end, s->segments[r * 5 + k + 1].start);
}

} // namespace
