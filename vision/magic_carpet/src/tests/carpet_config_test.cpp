/*
 * Checks what the engine takes from the map and colour files: thresholds, class lines, map rows,
 * and the trace and error texts printed along the way. A CarpetBench supplies the files,
 * read_files runs the initialisation and returns the captured output, and the tests compare that
 * text with the fields of the internal record. A missing colour file is tolerated, whereas a
 * missing map file ends the process, which is why the last test builds its engine by hand.
 */
#include "magic_carpet/src/magic_carpet_config.h"

#include <gtest/gtest.h>

#include "carpet_support.h"

namespace
{

const std::vector<Tile> kOneRow = {{{0, 1, 2, 3}, 100, 200}};

// Reads the files as the first picture would, capturing the trace.
std::string read_files(CarpetBench *bench)
{
    testing::internal::CaptureStdout();
    VIS2_magic_carpet_internal_init(&bench->engine);
    return testing::internal::GetCapturedStdout();
}

TEST(CarpetConfig, GreyLineSetsTheThresholds)
{
    // The map keeps to classes 0 to 2, the three that the colour file defines. A colour without a
    // class would be reported and break the final check for an error-free trace.
    CarpetBench bench(64, 48, map_file({{{0, 1, 2, 2}, 100, 200}}),
                      "0\t1, 0, 1.0, 2.0, 3.0, 4.0\n1\t0, 1, 0.5, 0.0, 0.0, 0.0\n"
                      "2\t1, 1, 0.0, 0.0, 0.0, 0.0\ngris\t128, 128, 30, 40\n");
    const std::string trace = read_files(&bench);
    const MagicCarpetInternal &in = bench.internal();
    EXPECT_EQ(in.initialised, 1);
    EXPECT_EQ(in.colorCount, 3);
    // From the grey line's 30 and 40, the ceiling and the low colour threshold are expected at 30
    // and the Sobel threshold at 40, with the floor and the background threshold lower, at 20 and
    // 22.
    EXPECT_EQ(in.smoothFloor, 20);
    EXPECT_EQ(in.smoothCeiling, 30);
    EXPECT_EQ(in.background_high_threshold_L1, 22);
    EXPECT_EQ(in.color_low_threshold_L1, 30);
    EXPECT_EQ(in.sobelThreshold, 40);
    EXPECT_EQ(in.colorFlags[0][0], 1);
    EXPECT_EQ(in.colorFlags[0][1], 0);
    EXPECT_FLOAT_EQ(in.colorCoefficients[0][3], 4.0f);
    EXPECT_NE(trace.find("Nb different colors: 3\n"), std::string::npos);
    EXPECT_NE(trace.find("1, 0, 1.000, 2.000, 3.000, 4.000\n"), std::string::npos);
    EXPECT_NE(trace.find("Gray: u = 128, v = 128, distanceMin = 30, sobel = 40\n"),
              std::string::npos);
    EXPECT_NE(trace.find("internal->background_high_threshold_L1 = 22\n"), std::string::npos);
    EXPECT_NE(trace.find("internal->color_low_threshold_L1 = 30\n"), std::string::npos);
    EXPECT_EQ(trace.find("[ERROR]"), std::string::npos);
}

TEST(CarpetConfig, WrongIdsReportedAndKeptInFileOrder)
{
    CarpetBench bench(64, 48, map_file(kOneRow),
                      "0\t1, 1, 0.0, 0.0, 0.0, 0.0\n2\t0, 0, 2.0, 0.0, 0.0, 0.0\n"
                      "1\t1, 0, 1.0, 0.0, 0.0, 0.0\ngris\t128, 128, 30, 40\n");
    const std::string trace = read_files(&bench);
    // The two messages follow each other directly because no line break is printed after the
    // first.
    EXPECT_NE(trace.find("[ERROR] Wrong id: 2 instead of 1[ERROR] Wrong id: 1 instead of 2"),
              std::string::npos);
    // Classes are stored by their place in the file: the line with id 2 comes second and fills
    // index 1.
    EXPECT_FLOAT_EQ(bench.internal().colorCoefficients[1][0], 2.0f);
    EXPECT_FLOAT_EQ(bench.internal().colorCoefficients[2][0], 1.0f);
}

TEST(CarpetConfig, MapRowsNorthAndPositions)
{
    // The first row announces 6 positions but has room for 4; the second uses one, at -1, -1.
    const std::string map = "nord 90\nc0\tc1\tc2\tc3\tnb\tp0x\tp0y\tp1x\tp1y\n"
                            "0\t1\t2\t3\t6\t1\t2\t3\t4\t5\t6\t7\t8\n"
                            "3\t2\t1\t0\t1\t-1\t-1\t0\t0\t0\t0\t0\t0\n\n";
    CarpetBench bench(64, 48, map);
    const MagicCarpetInternal &in = bench.internal();
    // Checked before read_files, so the row count must already be set once the bench is built.
    ASSERT_EQ(in.carpetMap.patternCount, 2); // the trailing empty line adds no row
    const std::string trace = read_files(&bench);
    // The file gives 90 degrees and the field holds radians, pi / 2.
    EXPECT_NEAR(in.carpetMap.orientation, 1.571f, 0.0005f);
    EXPECT_NE(trace.find("internal->carpetMap.orientation = 1.571\n"), std::string::npos);
    EXPECT_NE(trace.find("[ERROR] Too much positions allowed... : nbPositionsPresent = 6 and "
                         "NB_POSITIONS_ALLOWED = 4\n"),
              std::string::npos);
    const CarpetPattern &row = in.carpetMap.patterns[0];
    // The count is cut to the 4 allowed, and the last position kept is the pair 7, 8.
    EXPECT_EQ(row.nb, 4);
    EXPECT_EQ(row.p[3].x, 7);
    EXPECT_EQ(row.p[3].y, 8);
    EXPECT_NE(trace.find("0\t1\t2\t3\t1\t2\t3\t4\t5\t6\t7\t8\t\n"), std::string::npos);
    // With a count of 1, a single position is printed after the four colours.
    EXPECT_NE(trace.find("3\t2\t1\t0\t-1\t-1\t\n"), std::string::npos);
    // The second row's unused positions are zeroed.
    EXPECT_EQ(in.carpetMap.patterns[1].p[2].x, 0);
}

TEST(CarpetConfig, ColourBeyondTheClassesIsReported)
{
    // Colour 7 has no class among the four of the default colour file.
    const std::vector<Tile> tiles = {{{0, 1, 2, 7}, 0, 0}};
    CarpetBench bench(64, 48, map_file(tiles));
    const std::string trace = read_files(&bench);
    EXPECT_NE(trace.find("0 | 1 | 2 | 7\n[ERROR] Too much colors in "), std::string::npos);
    EXPECT_NE(trace.find("magic_color.txt is 4\n"), std::string::npos);
}

TEST(CarpetConfig, MissingColourFileLeavesNoClasses)
{
    CarpetBench bench(64, 48, map_file(kOneRow), nullptr);
    read_files(&bench);
    // Initialisation still completes without the colour file; the class count and the threshold
    // stay at 0.
    EXPECT_EQ(bench.internal().initialised, 1);
    EXPECT_EQ(bench.internal().colorCount, 0);
    EXPECT_EQ(bench.internal().color_low_threshold_L1, 0);
}

TEST(CarpetConfig, MalformedLinesReported)
{
    CarpetBench bench(64, 48, "north 90\nc0 c1\n0\t1\t2\t3\t1\t5\t5\n",
                      "0\t1, 1, 0.0, 0.0, 0.0, 0.0\ngrey\t1, 2\n");
    const std::string trace = read_files(&bench);
    size_t count = 0;
    // Restarting one character past each hit counts every message once. The lower bound of three
    // leaves open which lines are rejected.
    for (size_t at = trace.find("[ERROR] invalid line"); at != std::string::npos;
         at = trace.find("[ERROR] invalid line", at + 1))
        ++count;
    EXPECT_GE(count, 3u);
}

TEST(CarpetConfigDeathTest, MissingMapFileEndsTheProcess)
{
    // The tree holds no map file. EXPECT_DEATH runs the call in a child process and matches the
    // text on its standard error, so the test program itself survives.
    testing_board::BoardTree tree;
    InterlacedPicture picture(64, 48);
    DetectionEngine engine{};
    engine.picture = picture.level;
    EXPECT_DEATH(VIS2_MagicCarpetEngine_Init(&engine),
                 "VIS2_magic_carpet_internal_alloc: map file missing");
}

} // namespace
