/*
 * Checks the debugging aids, namely the CSV log, the printed summary, the distance picture and the
 * pattern marks, and then the blue screen detector. The output tests fill the engine and internal
 * record by hand, call one function and inspect the file, the captured text or the picture bytes.
 * The blue screen tests need no map or bench, just a picture and an engine that points to it.
 */
#include "magic_carpet/src/magic_carpet_debug.h"

#include <gtest/gtest.h>

#include "carpet_support.h"
#include "magic_carpet/src/blue_screen.h"
#include "magic_carpet/src/magic_carpet_filter.h"

namespace
{

const std::vector<Tile> kMap = {{{0, 1, 2, 3}, 0, 0}};

int32_t count_lines(const std::string &text)
{
    // Counts line breaks, so a last line without one would not be counted.
    return int32_t(std::count(text.begin(), text.end(), '\n'));
}

TEST(CarpetDebug, EachCallAppendsOneCsvLine)
{
    CarpetBench bench(64, 48, map_file(kMap));
    // The folder must exist first, since the log is skipped without it.
    bench.tree.mkdir("/data/video/usb/navdata");
    for (uint32_t stamp : {100u, 200u}) {
        bench.engine.attitude.timestampMs = stamp;
        bench.engine.result = 3;
        VIS2_debug_write_detected_pattern(&bench.engine, &bench.internal());
    }
    const std::string csv = bench.tree.read(MC_PATTERN_LOG);
    EXPECT_EQ(count_lines(csv), 2);
    // 9 * 18 + 10 values need one comma fewer than there are values, which gives 9 * 18 + 9.
    const std::string first = csv.substr(0, csv.find('\n'));
    // Nine pattern groups of 18 values and the closing ten.
    EXPECT_EQ(std::count(first.begin(), first.end(), ','), 9 * 18 + 9);
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // line begins with the time stamp. The line ends with the result.
    EXPECT_EQ(first.rfind("100, ", 0), 0u);
    EXPECT_EQ(first.substr(first.size() - 3), ", 3");
}

TEST(CarpetDebug, MissingLogFolderIsSkipped)
{
    CarpetBench bench(64, 48, map_file(kMap));
    VIS2_debug_write_detected_pattern(&bench.engine, &bench.internal());
    // Writing the log must not create the missing folder or the file.
    EXPECT_FALSE(bench.tree.exists(MC_PATTERN_LOG));
}

TEST(CarpetDebug, SummaryListsKeptPatterns)
{
    CarpetBench bench(64, 48, map_file(kMap));
    bench.engine.result = 1;
    testing::internal::CaptureStdout();
    VIS2_display_result(&bench.engine);
    // With no pattern counted, the heading stands alone; its number comes from the result, not
    // from the count.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "1 pattern(s) has/have been detected:\n");

    // Two patterns are counted but the second has no valid id, so it is left out of the list while
    // the heading still says 1.
    bench.internal().count = 2;
    bench.engine.detectedId[0] = 4;
    bench.engine.detectedCenter[0] = {500, 600};
    bench.engine.detectedSize[0] = {70, 90};
    bench.engine.detectedId[1] = MC_NO_PATTERN_ID;
    testing::internal::CaptureStdout();
    VIS2_display_result(&bench.engine);
    EXPECT_EQ(
        testing::internal::GetCapturedStdout(),
        "1 pattern(s) has/have been detected:\n\tpattern 4\tpos = 500\t600\t\tsize = 70\t90\n");
}

TEST(CarpetDebug, ProcessedPictureShowsTheDistance)
{
    CarpetBench bench(16, 8, map_file(kMap));
    bench.internal().greyU = bench.internal().greyV = 128;
    // The distance to grey is |150 - 128| + |100 - 128| = 22 + 28 = 50.
    bench.picture.set(4, 2, 150, 100);
    VIS2_sobel_filter_magic_carpet_interlaced422(&bench.engine);
    // The first call overwrites the chroma with 128. The second must still show 50, so the display
    // has to draw on the distances stored by the filter and not on the picture.
    for (int32_t round = 0; round < 2; ++round) {
        VIS2_display_processed_picture(&bench.engine);
        const PyramidLevel &p = bench.picture.level;
        // Luma takes every second byte, hence the factor 2. Columns 4 and 5 share the chroma pair,
        // so both show its distance.
        EXPECT_EQ(p.y[2 * (2 * 16 + 4)], 50);
        EXPECT_EQ(p.y[2 * (2 * 16 + 5)], 50);
        EXPECT_EQ(p.y[0], 0);
        EXPECT_EQ(p.u[bench.picture.pair(4, 2)], 128);
        EXPECT_EQ(p.v[bench.picture.pair(4, 2)], 128);
    }
}

TEST(CarpetDebug, PatternMarksAtTheCorners)
{
    CarpetBench bench(64, 48, map_file(kMap));
    DetectedPattern &p = bench.internal().patterns[0];
    p.corner[0] = {10.4f, 10.0f};
    p.corner[1] = {40.0f, 10.0f};
    p.corner[2] = {40.0f, 30.0f};
    p.corner[3] = {10.0f, 30.0f};
    p.center = {25.0f, 20.0f};
    VIS2_display_detected_pattern(&bench.engine);
    const std::vector<uint8_t> &b = bench.picture.bytes;
    // Asks merely that each of the three mark values occurs somewhere in the picture, not where.
    EXPECT_TRUE(std::count(b.begin(), b.end(), 50) > 0);
    EXPECT_TRUE(std::count(b.begin(), b.end(), 200) > 0);
    EXPECT_TRUE(std::count(b.begin(), b.end(), 255) > 0);
}

// Blue pairs: U above 140 and V below 110, counted over the rows, tested at each row's end.
struct BlueCase {
    const char *name;
    int32_t pairs; // blue pairs from the top-left, row by row
    int32_t u, v;
    int32_t blue;
};

TEST(BlueScreen, CountAgainstTheLimit)
{
    // The count must exceed 2000, so 2001 is the first to trigger. The colour limits are exclusive
    // too: U = 140 or V = 110 gives 0 even with all 160 * 240 = 38400 pairs painted.
    const BlueCase cases[] = {
        {"2000 pairs", 2000, 200, 50, 0},
        {"2001 pairs", 2001, 200, 50, 1},
        {"U 140", 38400, 140, 50, 0},
        {"V 110", 38400, 200, 110, 0},
    };
    for (const BlueCase &c : cases) {
        SCOPED_TRACE(c.name);
        InterlacedPicture picture(320, 240);
        // A row of 320 pixels holds 160 pairs, so k = 2000 falls on row 12 at x = 160.
        for (int32_t k = 0; k < c.pairs; ++k)
            picture.set(2 * (k % 160), k / 160, c.u, c.v);
        DetectionEngine engine{};
        engine.picture = picture.level;
        EXPECT_EQ(VIS2_BlueLedEngine_Compute(&engine), c.blue);
        EXPECT_EQ(engine.result, c.blue);
    }
}

TEST(BlueScreen, AnswerComesAtTheEndOfRow13)
{
    // The first 13 rows blue; every row after it would fault if read.
    InterlacedPicture picture(320, 13);
    for (int32_t y = 0; y < 13; ++y)
        for (int32_t x = 0; x < 320; x += 2)
            picture.set(x, y, 200, 50);
    DetectionEngine engine{};
    engine.picture = picture.level;
    // Claims 240 rows although 13 exist. Twelve rows give 1920 pairs and thirteen give 2080, so
    // the limit of 2000 is passed at the end of row 13 and reading must stop there.
    engine.picture.height = 240;
    EXPECT_EQ(VIS2_detect_blue_screen(&engine), 1);
    // With no rows nothing is counted and the answer is 0.
    engine.picture.height = 0;
    EXPECT_EQ(VIS2_detect_blue_screen(&engine), 0);
    EXPECT_EQ(VIS2_BlueLedEngine_Init(&engine), 0);
    EXPECT_EQ(VIS2_BlueLedEngine_Free(&engine), 1);
}

} // namespace
